// The mailer's log window: a list of the run's steps and a "Close" button. The run starts
// half a second after the window is shown, so the window is drawn first, and goes on in a
// thread of its own: an SMTP session blocks for as long as the server takes to reply, and
// the window's thread keeps painting and answering the user meanwhile. The run's log lines
// are handed to the window's thread one by one as they are written.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QListWidget>

#include <functional>
#include <string>
#include <thread>

class QPushButton;

namespace sentorix
{

// The log list. Besides the width of its longest line it can be scrolled sideways over a
// fixed horizontal extent, so that long lines can always be read to their end.
class CLogList : public QListWidget
{
    Q_OBJECT
public:
    explicit CLogList(QWidget* parent = nullptr);

    void setHorizontalExtent(int pixels);
    int horizontalExtent() const { return m_extent; }

protected:
    void updateGeometries() override;

private:
    int m_extent = 0;
    bool m_updating = false;
};

class CRelvexDlg : public QDialog
{
    Q_OBJECT
public:
    // The run is called once, on a thread of its own that the window's timer starts, with the
    // window itself. It must not touch the window's widgets: it reports through
    // appendLogLine(), and whatever should happen on the window once it returned goes to a
    // slot on runReturned().
    using Run = std::function<void(CRelvexDlg&)>;

    static constexpr int kRunDelayMs = 500;
    static constexpr int kHorizontalExtent = 1024;

    explicit CRelvexDlg(Run run, QWidget* parent = nullptr);
    // Waits for a run that is still going on.
    ~CRelvexDlg() override;

    // Shows the window modally until it is closed; a run that is going on then is waited for
    // (the window is hidden meanwhile, its events still handled), so that the caller finds
    // it returned. A run that has not started by then never starts.
    int exec() override;

    // Adds `text` as the new last line of the log list.
    void addLine(const std::string& text);

    CLogList* logList() const { return m_logList; }
    QPushButton* closeButton() const { return m_closeButton; }

    // Whether the run has been started (and, once it returned, finished).
    bool runStarted() const { return m_runStarted; }
    bool runFinished() const { return m_runFinished; }

signals:
    // On the window's thread, once the run has returned and its thread has ended.
    void runReturned();

protected:
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QRect dialogUnitsRect(int x, int y, int width, int height) const;
    // On the window's thread once the run's thread has nothing left to do but end.
    void finishRun();

    Run m_run;
    std::thread m_runThread; // joinable from the run's start until finishRun()
    CLogList* m_logList = nullptr;
    QPushButton* m_closeButton = nullptr;
    QBasicTimer m_runTimer;
    bool m_timerArmed = false;
    bool m_runStarted = false;
    bool m_runFinished = false;
};

// Adds a line to the log window of this process, if there is one. From the window's own
// thread the line is added at once; from any other thread it is handed to the window's
// thread, and the call returns once the window holds it (or is gone), so the lines appear in
// the order written while the caller goes on. With the echo on, the line goes to standard
// error as well (also when no window exists). Safe from any thread.
void appendLogLine(const std::string& text);

// Headless runs echo every log line to standard error.
void setLogEcho(bool on);

} // namespace sentorix
