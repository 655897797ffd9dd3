#include "mailer/RelvexDlg.h"

#include <QEventLoop>
#include <QFontMetrics>
#include <QIcon>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

// Resources are compiled into the mailer's library; Q_INIT_RESOURCE must be used outside any
// namespace.
static void initPostavoResources()
{
    Q_INIT_RESOURCE(postavo);
}

namespace sentorix
{

namespace
{

// Where log lines go. Lines come from the window's thread and from the run's, so all of it
// is guarded by the mutex.
struct LogRoute {
    std::mutex mutex;
    // Signalled when the window added a line handed to it, and when the window goes away.
    std::condition_variable added;
    CRelvexDlg* window = nullptr; // set while a CRelvexDlg exists
    QThread* windowThread = nullptr;
    bool echo = false;
    std::uint64_t handed = 0; // lines handed to the window's thread so far, numbered from 1
    std::uint64_t shown = 0;  // the highest of those numbers the window has added
};

LogRoute& logRoute()
{
    static LogRoute route;
    return route;
}

} // namespace

CLogList::CLogList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setSortingEnabled(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The extent is wider than the list, so both bars are always there; bars that come and
    // go would resize the viewport and lay the items out again on every change.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void CLogList::setHorizontalExtent(int pixels)
{
    m_extent = pixels;
    updateGeometries();
}

void CLogList::updateGeometries()
{
    QListWidget::updateGeometries();
    // The lines' own width sets the range; the extent widens it when the lines are shorter.
    if (m_updating)
        return;
    m_updating = true;
    QScrollBar* bar = horizontalScrollBar();
    const int byExtent = m_extent - viewport()->width();
    if (byExtent > bar->maximum())
        bar->setRange(0, byExtent);
    m_updating = false;
}

CRelvexDlg::CRelvexDlg(Run run, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_run(std::move(run))
{
    initPostavoResources();
    setWindowTitle(QStringLiteral("Postavo - Tarnwick Lab"));
    setWindowIcon(QIcon(QStringLiteral(":/postavo/postavo.png")));

    m_logList = new CLogList(this);
    m_logList->setObjectName(QStringLiteral("logList"));
    m_logList->setGeometry(dialogUnitsRect(7, 7, 278, 140));
    m_logList->setHorizontalExtent(kHorizontalExtent);

    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setGeometry(dialogUnitsRect(235, 152, 50, 14));
    m_closeButton->setDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);

    const QRect client = dialogUnitsRect(0, 0, 292, 173);
    setFixedSize(client.size());

    LogRoute& route = logRoute();
    const std::lock_guard lock(route.mutex);
    route.window = this;
    route.windowThread = thread();
}

CRelvexDlg::~CRelvexDlg()
{
    {
        // From now on the run's lines go nowhere, and a line waiting to be added stops waiting.
        LogRoute& route = logRoute();
        const std::lock_guard lock(route.mutex);
        if (route.window == this) {
            route.window = nullptr;
            route.windowThread = nullptr;
        }
        route.added.notify_all();
    }
    // The run still holds a reference to this window; its posted end is dropped with it.
    if (m_runThread.joinable())
        m_runThread.join();
}

int CRelvexDlg::exec()
{
    const int result = QDialog::exec();
    if (!m_runStarted || m_runFinished)
        return result;
    // Closed while the run goes on: the window is hidden, and the run's lines and its end
    // still need this thread.
    QEventLoop untilReturned;
    connect(this, &CRelvexDlg::runReturned, &untilReturned, &QEventLoop::quit);
    untilReturned.exec();
    return this->result();
}

// Dialog units as the layout was drawn: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its height.
QRect CRelvexDlg::dialogUnitsRect(int x, int y, int width, int height) const
{
    const QFontMetrics metrics(font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    const int baseY = metrics.height();
    auto hx = [baseX](int units) { return units * baseX / 4; };
    auto vy = [baseY](int units) { return units * baseY / 8; };
    return QRect(hx(x), vy(y), hx(width), vy(height));
}

void CRelvexDlg::addLine(const std::string& text)
{
    m_logList->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CRelvexDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_timerArmed) {
        m_timerArmed = true;
        m_runTimer.start(kRunDelayMs, this);
    }
}

void CRelvexDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_runTimer.timerId()) {
        QDialog::timerEvent(event);
        return;
    }
    m_runTimer.stop();
    m_runStarted = true;
    if (!m_run) {
        m_runFinished = true;
        emit runReturned();
        return;
    }
    m_runThread = std::thread([this] {
        m_run(*this);
        QMetaObject::invokeMethod(
            this, [this] { finishRun(); }, Qt::QueuedConnection);
    });
}

void CRelvexDlg::finishRun()
{
    // The thread has only to leave its function; joining it makes all the run wrote
    // visible here.
    m_runThread.join();
    m_runFinished = true;
    emit runReturned();
}

void appendLogLine(const std::string& text)
{
    LogRoute& route = logRoute();
    std::unique_lock lock(route.mutex);
    if (route.echo) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    CRelvexDlg* const window = route.window;
    if (window == nullptr)
        return;
    if (QThread::currentThread() == route.windowThread) {
        // Only this thread destroys the window, so it outlives the call.
        lock.unlock();
        window->addLine(text);
        return;
    }
    const std::uint64_t number = ++route.handed;
    QMetaObject::invokeMethod(
        window,
        [window, text, number] {
            window->addLine(text);
            LogRoute& r = logRoute();
            const std::lock_guard shownLock(r.mutex);
            r.shown = std::max(r.shown, number);
            r.added.notify_all();
        },
        Qt::QueuedConnection);
    // The window's thread never waits for this one while it holds a window, so this ends.
    route.added.wait(lock, [&] { return route.window != window || route.shown >= number; });
}

void setLogEcho(bool on)
{
    LogRoute& route = logRoute();
    const std::lock_guard lock(route.mutex);
    route.echo = on;
}

} // namespace sentorix
