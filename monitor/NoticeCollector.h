// The notices of one check, gathered into one desktop notification.
//
// A check tells its events one by one as its documents finish. The collector holds them while
// they keep coming: it hands the group on once no notice came for a quiet time after the
// last, and at the latest a bound after the first, so a long check still tells its first
// events soon. A record told twice in one group keeps its last notice. The texts of the group
// are noticeBody's: plain, printable and bounded.
#pragma once

#include "core/store/MonitorView.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace sentorix::ui
{

inline constexpr int kNoticeQuietMs = 1000;
inline constexpr int kNoticeLongestWaitMs = 5000;
// The body of a notification: its documents listed, and all of it.
inline constexpr int kNoticeListedDocuments = 10;
inline constexpr int kNoticeBodyLimit = 1000;
// A name or summary line in the list of a group.
inline constexpr int kNoticeLineLimit = 160;

// `text` without control characters and invisible format characters (direction overrides
// among them); a line break becomes a space unless `keepLines`.
QString printableNoticeText(const QString& text, bool keepLines);

// The body of one notification about `notices` (not empty): for one document "Changed:
// <name>" (or "Unavailable:", "Available again:") and its summary lines; for several a count
// line ("3 documents changed", "2 changed, 1 unavailable") and one line per document with
// its first summary line, at most kNoticeListedDocuments, then "and K more". Never longer
// than kNoticeBodyLimit characters.
QString noticeBody(const std::vector<ToldNotice>& notices);

class NoticeCollector final : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const std::vector<ToldNotice>& notices)>;

    explicit NoticeCollector(Sink sink, QObject* parent = nullptr, int quietMs = kNoticeQuietMs,
                             int longestWaitMs = kNoticeLongestWaitMs);

    void add(const ToldNotice& notice);
    // Hands on what is held now (nothing when nothing is held).
    void flush();
    int held() const { return static_cast<int>(m_notices.size()); }

private:
    Sink m_sink;
    QTimer m_quiet;
    QTimer m_longest;
    std::vector<ToldNotice> m_notices;
};

} // namespace sentorix::ui
