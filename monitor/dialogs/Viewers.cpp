/*
 * Builds and runs the monitor's small modal dialogs. DataView::load reads at most kMaxBytes of a
 * file and fills the dialog's two read-only boxes with the texts that dataViewTexts makes.
 * CountView and StartupPrompt are built whole in their constructors. The show functions create
 * each dialog on the stack, run it through DialogRunner::exec and turn the outcome into 0 or 1.
 */
#include "monitor/dialogs/Viewers.h"

#include "monitor/dialogs/ModalDialogs.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace sentorix::ui
{

// Each byte becomes two hexadecimal digits and a space, and a newline follows every sixth byte.
// Example: the bytes 0x41 0x0D 0x0A give the numbers "41 0D 0A " and the characters "A" followed
// by a newline, because the CR is dropped.
DataViewTexts dataViewTexts(const QByteArray& bytes)
{
    static const char* hex = "0123456789ABCDEF";
    // The cap holds for any caller, including one that passes more bytes than the view ever reads.
    const qsizetype count = std::min<qsizetype>(bytes.size(), DataView::kMaxBytes);
    QByteArray numbers;
    QByteArray characters;
    // The reserve allows three characters per byte plus two per full line, which is more than is
    // needed, since only one newline is added per line.
    numbers.reserve(count * 3 + count / DataView::kBytesPerLine * 2);
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        numbers.append(hex[byte >> 4]);
        numbers.append(hex[byte & 0x0F]);
        numbers.append(' ');
        // The test uses i + 1, so with six bytes per line the breaks come after indices 5, 11 and
        // so on; 12 bytes make two lines, each ending in a newline.
        if ((i + 1) % DataView::kBytesPerLine == 0)
            numbers.append('\n');
        // A zero byte shows nothing. CR LF breaks the line, and so does a lone LF (the line
        // end of files made here); a lone CR breaks nothing and is left out, too.
        if (byte == 0 || byte == '\r')
            continue;
        characters.append(static_cast<char>(byte));
    }
    DataViewTexts texts;
    texts.numbers = QString::fromLatin1(numbers);
    // The numbers are plain ASCII, but the characters are decoded as UTF-8, so a multibyte
    // sequence shows as one character and the two boxes need not line up.
    texts.characters = QString::fromUtf8(characters);
    return texts;
}

DataView::DataView(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Data view"));
    // A fixed-pitch font keeps the hexadecimal columns aligned and lets the width below be
    // computed from character counts.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    m_characters = new QPlainTextEdit(this);
    m_characters->setObjectName(QStringLiteral("characters"));
    m_characters->setProperty("controlId", 1052);
    m_characters->setReadOnly(true);
    m_characters->setAccessibleName(QStringLiteral("Bytes as characters"));
    m_characters->setFont(fixed);
    m_characters->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Lines are never wrapped, so the horizontal scroll bar stays on for long character lines.
    m_characters->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_characters->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    m_numbers = new QPlainTextEdit(this);
    m_numbers->setObjectName(QStringLiteral("numbers"));
    m_numbers->setProperty("controlId", 1051);
    m_numbers->setReadOnly(true);
    m_numbers->setAccessibleName(QStringLiteral("Bytes as hexadecimal numbers"));
    m_numbers->setFont(fixed);
    m_numbers->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_numbers->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_numbers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QFontMetrics metrics(fixed);
    // One full line is 18 characters, six times two digits and a space; the width of 19 zeros
    // covers it, plus the vertical scroll bar and a margin, so no horizontal scroll bar is needed.
    m_numbers->setFixedWidth(metrics.horizontalAdvance(QString(19, QLatin1Char('0'))) +
                             m_numbers->verticalScrollBar()->sizeHint().width() + 16);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* boxes = new QHBoxLayout;
    // The stretch factor gives all spare width to the characters box, while the numbers box keeps
    // its fixed width.
    boxes->addWidget(m_characters, 1);
    boxes->addWidget(m_numbers);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(boxes);
    layout->addLayout(buttons);
    resize(640, 420);
}

bool DataView::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // At most kMaxBytes are read, so a longer file is cut; a read that fails yields an empty array
    // and so leaves both boxes empty.
    const QByteArray bytes = file.read(kMaxBytes);
    file.close();
    const DataViewTexts texts = dataViewTexts(bytes);
    m_numbers->setPlainText(texts.numbers);
    m_characters->setPlainText(texts.characters);
    // Both boxes are scrolled back to the first line, because setting the text leaves the cursor
    // at the end.
    m_numbers->moveCursor(QTextCursor::Start);
    m_characters->moveCursor(QTextCursor::Start);
    return true;
}

QString DataView::numbersText() const
{
    return m_numbers->toPlainText();
}

QString DataView::charactersText() const
{
    return m_characters->toPlainText();
}

CountView::CountView(const Document& doc, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Count View"));
    // The count string's bytes are decoded with their explicit size, so they need no terminating
    // zero.
    auto* string = new QLineEdit(
        QString::fromUtf8(doc.countString.data(), static_cast<qsizetype>(doc.countString.size())),
        this);
    string->setObjectName(QStringLiteral("countingString"));
    string->setProperty("controlId", 1082);
    string->setReadOnly(true);
    // The last count is shown as an unsigned 32-bit decimal number.
    auto* count = new QLabel(QString::number(static_cast<uint32_t>(doc.lastCount)), this);
    count->setObjectName(QStringLiteral("count"));
    count->setProperty("controlId", 1083);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout;
    auto* stringLabel = new QLabel(QStringLiteral("Counting string:"), this);
    stringLabel->setBuddy(string); // names the box for screen readers
    grid->addWidget(stringLabel, 0, 0);
    grid->addWidget(string, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Count:"), this), 1, 0);
    grid->addWidget(count, 1, 1);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // The width is fixed at 380 pixels and the height comes from the layout's size hint.
    resize(380, sizeHint().height());
}

StartupPrompt::StartupPrompt(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sentorix"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    // The application's window icon is used when one is set; otherwise the style's standard
    // information icon is shown.
    const QIcon appIcon = QApplication::windowIcon().isNull()
                              ? style()->standardIcon(QStyle::SP_MessageBoxInformation)
                              : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(32, 32));
    auto* text =
        new QLabel(QStringLiteral("To start monitoring, you need to add a document first."), this);
    text->setObjectName(QStringLiteral("text"));

    auto* add = new QPushButton(QStringLiteral("Add Document >"), this);
    add->setObjectName(QStringLiteral("addDocument"));
    add->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(add, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

int showDataView(QWidget* parent, const QString& path)
{
    DataView view(parent);
    if (!view.load(path))
        return 0;
    // The dialog's result is ignored: Close, Esc and the close box all give 1.
    DialogRunner::exec(view);
    return 1;
}

void showCountView(QWidget* parent, const Document& doc)
{
    CountView view(doc, parent);
    DialogRunner::exec(view);
}

int showStartupPrompt(QWidget* parent)
{
    StartupPrompt prompt(parent);
    return DialogRunner::exec(prompt) == QDialog::Accepted ? 1 : 0;
}

} // namespace sentorix::ui
