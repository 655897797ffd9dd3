/*
 * Turns a group of told notices into one plain, bounded notification text, and batches notices as
 * they arrive. Names and summaries pass through printable, which decodes only a head and strips
 * unprintable characters, and then through bounded, which cuts without splitting a surrogate pair.
 * NoticeCollector holds notices under two single-shot timers that both call flush.
 */
#include "monitor/NoticeCollector.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace sentorix::ui
{

namespace
{

const char* eventPrefix(ToldEvent event)
{
    switch (event) {
    case ToldEvent::Changed:
        return "Changed";
    case ToldEvent::Unavailable:
        return "Unavailable";
    case ToldEvent::AvailableAgain:
        return "Available again";
    }
    return "Changed";
}

const char* eventWord(ToldEvent event)
{
    switch (event) {
    case ToldEvent::Changed:
        return "changed";
    case ToldEvent::Unavailable:
        return "unavailable";
    case ToldEvent::AvailableAgain:
        return "available again";
    }
    return "changed";
}

// At most `limit` characters, never splitting a surrogate pair; a cut line ends in "...".
QString bounded(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // Three characters are kept for the ellipsis. Example: with limit 160 and a 200-character
    // text, end is 157; if the 157th character is a high surrogate, end drops to 156, giving a
    // result of 159 or 160 characters.
    qsizetype end = std::max<qsizetype>(limit - 3, 0);
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QStringLiteral("...");
}

// Only the head of a long text can reach the body; the rest is not even decoded.
QString printable(const std::string& text, bool keepLines)
{
    // UTF-8 takes at most four bytes per code point, so this head still decodes to at least
    // kNoticeBodyLimit characters whenever the text is that long.
    const std::size_t head = std::min(text.size(), static_cast<std::size_t>(4 * kNoticeBodyLimit));
    return printableNoticeText(QString::fromUtf8(text.data(), static_cast<qsizetype>(head)),
                               keepLines);
}

QStringList summaryLines(const ToldNotice& notice)
{
    QStringList lines;
    // Line breaks are kept so the text can be split here; blank lines are dropped, and each
    // remaining line is bounded on its own.
    for (const QString& line : printable(notice.summary, true).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(bounded(trimmed, kNoticeLineLimit));
    }
    return lines;
}

QString countLine(const std::vector<ToldNotice>& notices)
{
    // The counts are indexed by the enum's value, so the three events must map to 0, 1 and 2, or
    // at throws.
    std::array<int, 3> counts{};
    for (const ToldNotice& notice : notices)
        ++counts.at(static_cast<std::size_t>(notice.event));
    const std::array<ToldEvent, 3> order = {ToldEvent::Changed, ToldEvent::Unavailable,
                                            ToldEvent::AvailableAgain};
    QStringList parts;
    for (const ToldEvent event : order) {
        const int count = counts.at(static_cast<std::size_t>(event));
        // When one event covers every notice, the line reads "3 documents changed"; otherwise the
        // nonzero counts are joined in a fixed order, as in "2 changed, 1 unavailable".
        if (count == static_cast<int>(notices.size()))
            return QStringLiteral("%1 documents %2")
                .arg(count)
                .arg(QLatin1String(eventWord(event)));
        if (count > 0)
            parts.append(QStringLiteral("%1 %2").arg(count).arg(QLatin1String(eventWord(event))));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString printableNoticeText(const QString& text, bool keepLines)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        // Line breaks and tabs are handled before the category test because both are control
        // characters and would otherwise be dropped rather than turned into spaces.
        if (c == QLatin1Char('\n')) {
            clean += keepLines ? c : QLatin1Char(' ');
            continue;
        }
        if (c == QLatin1Char('\t')) {
            clean += QLatin1Char(' ');
            continue;
        }
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            clean += c;
        }
    }
    return clean;
}

QString noticeBody(const std::vector<ToldNotice>& notices)
{
    if (notices.empty())
        return {};
    QStringList lines;
    if (notices.size() == 1) {
        const ToldNotice& notice = notices.front();
        lines.append(
            QStringLiteral("%1: %2").arg(QLatin1String(eventPrefix(notice.event)),
                                         bounded(printable(notice.name, false), kNoticeLineLimit)));
        lines.append(summaryLines(notice));
    } else {
        lines.append(countLine(notices));
        // Per-line event prefixes appear only when the group mixes events; otherwise the count
        // line already names the event.
        const bool mixed = std::any_of(notices.begin(), notices.end(), [&](const ToldNotice& n) {
            return n.event != notices.front().event;
        });
        const std::size_t listed =
            std::min(notices.size(), static_cast<std::size_t>(kNoticeListedDocuments));
        for (std::size_t i = 0; i < listed; ++i) {
            const ToldNotice& notice = notices[i];
            QString line = printable(notice.name, false);
            if (mixed)
                line = QStringLiteral("%1: %2").arg(QLatin1String(eventPrefix(notice.event)), line);
            const QStringList summary = summaryLines(notice);
            if (!summary.isEmpty())
                line += QStringLiteral(" - ") + summary.front();
            lines.append(bounded(line, kNoticeLineLimit));
        }
        // Example: 13 notices list the first 10 and end with "and 3 more".
        if (notices.size() > listed)
            lines.append(QStringLiteral("and %1 more").arg(notices.size() - listed));
    }
    // Whole lines while they fit; the line that does not is cut.
    QString body;
    for (const QString& line : lines) {
        const QString next = body.isEmpty() ? line : QStringLiteral("\n") + line;
        // The first line that would pass the limit is cut to the space left, including its leading
        // line break, and nothing after it is added.
        if (body.size() + next.size() > kNoticeBodyLimit) {
            body += bounded(next, kNoticeBodyLimit - body.size());
            break;
        }
        body += next;
    }
    return body;
}

NoticeCollector::NoticeCollector(Sink sink, QObject* parent, int quietMs, int longestWaitMs)
    : QObject(parent), m_sink(std::move(sink))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietMs);
    m_longest.setSingleShot(true);
    m_longest.setInterval(longestWaitMs);
    connect(&m_quiet, &QTimer::timeout, this, &NoticeCollector::flush);
    connect(&m_longest, &QTimer::timeout, this, &NoticeCollector::flush);
}

void NoticeCollector::add(const ToldNotice& notice)
{
    const auto same = std::find_if(m_notices.begin(), m_notices.end(), [&](const ToldNotice& held) {
        return held.record == notice.record;
    });
    // A repeated notice for a held record replaces the earlier one in place and keeps its
    // position.
    if (same != m_notices.end())
        *same = notice;
    else
        m_notices.push_back(notice);
    // The longest-wait timer runs from a group's first notice and is not restarted, while the
    // quiet timer restarts on every notice. With the defaults, notices every 800 ms keep the quiet
    // timer from firing, so the group flushes at 5 s.
    if (!m_longest.isActive())
        m_longest.start();
    m_quiet.start();
}

void NoticeCollector::flush()
{
    m_quiet.stop();
    m_longest.stop();
    if (m_notices.empty())
        return;
    // The held list is emptied before the sink runs, so a notice added from inside the sink starts
    // a new group; with no sink, the group is dropped.
    const std::vector<ToldNotice> group = std::exchange(m_notices, {});
    if (m_sink)
        m_sink(group);
}

} // namespace sentorix::ui
