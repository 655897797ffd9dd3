#include "platform/UrlSession.h"

#include <curl/curl.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

namespace sentorix
{
namespace
{

// curl_global_init must run once before any handle is made, and not on two threads at once.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one read from a connection may take: large enough that a page of some dozen KiB arrives
// in a few reads (curl's own default is 16 KiB, the curl tool's 100 KiB); the sink still gets
// it in pieces of kBodyPieceSize.
constexpr long kReceiveBufferSize = 100 * 1024;

// The most a response's header lines (status line and trailers included) may take together.
// curl refuses a single line longer than this on its own, so one bound covers both a line
// without end and headers without end.
constexpr long long kMaxHeaderBytes = CURL_MAX_HTTP_HEADER;

struct SinkState {
    const BodySink* sink = nullptr;
    CURL* curl = nullptr;
    bool web = false;
    long long maxBodyBytes = 0;
    long long received = 0;       // body bytes as handed to the sink, after any decoding
    long long headerBytes = 0;    // the header lines of the latest response so far
    bool refused = false;         // the sink refused a piece
    bool httpError = false;       // the final response has a status of 400 or more
    bool tooLarge = false;        // the body passed maxBodyBytes
    bool headersTooLarge = false; // a response's headers passed kMaxHeaderBytes
    std::string lastReply;        // the last HTTP status line or FTP reply line, made printable
};

// Keeps the printable ASCII of a server's line (at most 120 bytes), so no byte of it can
// disturb a terminal or a list's tool tip.
std::string printable(std::string_view text, std::size_t limit = 120)
{
    std::string out;
    for (char c : text) {
        if (out.size() >= limit)
            break;
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            out.push_back(c);
        else if (c == '\t')
            out.push_back(' ');
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// curl's header callback: keeps the status line of the latest HTTP response (a redirect's or
// an authentication round's is replaced by the next) and, for FTP, the server's latest reply
// whatever its code (one no server should send included), so a failure never shows an earlier
// reply as its reason; the header lines curl makes up for FTP start with no code.
// The header lines of one HTTP response may take kMaxHeaderBytes together; past that the
// transfer stops.
size_t readHeader(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<SinkState*>(user);
    const size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (state->web) {
        if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
            state->lastReply = printable(line);
            state->headerBytes = 0; // a new response: a redirect's headers are not counted
        }
        state->headerBytes += static_cast<long long>(total);
        if (state->headerBytes > kMaxHeaderBytes) {
            state->headersTooLarge = true;
            return 0; // anything short of `total` stops the transfer
        }
    } else if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
               std::isdigit(static_cast<unsigned char>(line[1])) &&
               std::isdigit(static_cast<unsigned char>(line[2]))) {
        state->lastReply = printable(line);
    }
    return total;
}

// curl's write callback: hands the data on in pieces of at most kBodyPieceSize bytes. The
// body of an HTTP error response is not handed on: the transfer stops at its first byte.
// The data is the body as curl decoded it (curl always undoes a transfer coding such as
// "Transfer-Encoding: gzip, chunked"), so maxBodyBytes bounds what a compressed body expands
// to: the transfer stops at the first piece past the bound, and that piece is not handed on.
size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<SinkState*>(user);
    const size_t total = size * count;
    if (state->web && state->received == 0) {
        long code = 0;
        curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 400) {
            state->httpError = true;
            return 0;
        }
    }
    state->received += static_cast<long long>(total);
    if (state->maxBodyBytes > 0 && state->received > state->maxBodyBytes) {
        state->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    while (done < total) {
        const size_t piece = std::min(kBodyPieceSize, total - done);
        if (!(*state->sink)(data + done, piece)) {
            state->refused = true;
            return 0; // anything short of `total` stops the transfer
        }
        done += piece;
    }
    return total;
}

// curl's progress callback, called at least once a second: a non-zero return ends the
// transfer.
int cancelWhenAsked(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

bool isHostByte(unsigned char c)
{
    if (c >= 0x80) // international names are left to curl's name handling
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

void appendEscaped(std::string& out, const std::string& part)
{
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : part) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
}

// A login is handed to curl only when no byte of it can end a protocol line: a CR or LF in a
// user name would end the FTP USER command and start one of the server's choosing.
bool loginSafe(const Credentials& credentials)
{
    if (!credentials.useAccount)
        return true;
    const std::string_view breaks("\r\n\0", 3);
    return credentials.userName.find_first_of(breaks) == std::string::npos &&
           credentials.password.find_first_of(breaks) == std::string::npos;
}

// A failure found before anything was sent; the reason is also the diagnostic text.
FetchResult failedBeforeSending(FetchStatus status, const char* reason)
{
    FetchResult result;
    result.status = status;
    result.error = reason;
    result.reason = reason;
    return result;
}

FetchResult unsafeLogin()
{
    return failedBeforeSending(FetchStatus::Failed, "the user name or password holds a line break");
}

// The sink of the FTP steps that transfer nothing.
bool noBody(const char*, std::size_t)
{
    return false;
}

// Browsers send a blank typed in an address as %20; curl refuses the URL instead.
std::string escapeBlanks(const std::string& url)
{
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == ' ')
            out += "%20";
        else
            out.push_back(c);
    }
    return out;
}

bool readable(const char* path)
{
    return path && *path && ::access(path, R_OK) == 0;
}

// A folder of certificates counts when it holds anything: a system without ca-certificates
// may still have the empty folder.
bool holdsEntries(const char* path)
{
    if (!path || !*path)
        return false;
    DIR* folder = ::opendir(path);
    if (!folder)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

// The text after `marker` in curl's error text, or the whole text.
std::string after(const std::string& text, std::string_view marker)
{
    const std::size_t at = text.find(marker);
    return printable(at == std::string::npos ? std::string_view(text)
                                             : std::string_view(text).substr(at + marker.size()));
}

// A size bound as the user reads it: "64 MiB", "100 KiB", or in bytes when neither fits.
std::string sizeText(long long bytes)
{
    if (bytes > 0 && bytes % (1LL << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes > 0 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The reason of a failed transfer, for the user.
std::string failureReason(CURL* curl, CURLcode code, const SinkState& state,
                          const std::string& error, bool ownTrust)
{
    // curl reports a single header line past its line buffer (CURL_MAX_HTTP_HEADER) as out of
    // memory; before the body begins that is what it means.
    if (state.headersTooLarge || (state.web && code == CURLE_OUT_OF_MEMORY && state.received == 0))
        return "the response headers are larger than " + sizeText(kMaxHeaderBytes);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (state.httpError || (state.web && status >= 400)) {
        // "HTTP/1.1 404 Not Found": the server's own phrase; HTTP/2 sends none.
        std::string phrase;
        const std::size_t first = state.lastReply.find(' ');
        const std::size_t second =
            first == std::string::npos ? std::string::npos : state.lastReply.find(' ', first + 1);
        if (second != std::string::npos)
            phrase = state.lastReply.substr(second + 1);
        if (phrase.empty())
            phrase = httpStatusText(status);
        return "HTTP " + std::to_string(status) + (phrase.empty() ? "" : " " + phrase);
    }
    if (state.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return "larger than " + sizeText(state.maxBodyBytes);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT: {
        // curl takes any FTP reply 421 (the server closes the connection) for a time-out.
        if (!state.web && state.lastReply.rfind("421", 0) == 0)
            return "FTP " + state.lastReply;
        double seconds = 0;
        curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds);
        return "timed out after " + std::to_string(std::lround(std::max(seconds, 1.0))) + " s" +
               (code == CURLE_FTP_ACCEPT_TIMEOUT ? " waiting for the server to connect back" : "");
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        return "could not resolve host " + after(error, "host: ");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "could not resolve proxy " + after(error, "proxy: ");
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        if (osError == ECONNREFUSED)
            return "connection refused";
        if (osError == ENETUNREACH)
            return "network unreachable";
        if (osError == EHOSTUNREACH)
            return "host unreachable";
        return "could not connect";
    }
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: {
        if (!ownTrust) {
            // The system's store: a machine without ca-certificates trusts no one.
            char* file = nullptr;
            char* folder = nullptr;
            curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
            curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
            if (!readable(file) && !holdsEntries(folder))
                return "no trusted certificate authorities on this system (install the "
                       "ca-certificates package)";
        }
        if (code == CURLE_SSL_CACERT_BADFILE)
            return "cannot read the trusted certificate authorities";
        return "TLS certificate problem: " + after(error, "certificate problem: ");
    }
    case CURLE_SSL_CONNECT_ERROR:
        return "TLS handshake failed";
    case CURLE_GOT_NOTHING:
        return "the server closed the connection without answering";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return "the transfer broke off";
    case CURLE_URL_MALFORMAT:
        return "not a usable address";
    case CURLE_TOO_MANY_REDIRECTS:
        return "too many redirects";
    case CURLE_LOGIN_DENIED:
        return state.lastReply.empty() ? "login refused" : "FTP " + state.lastReply;
    default:
        break;
    }
    if (!state.web && status >= 400 && !state.lastReply.empty())
        return "FTP " + state.lastReply;
    // A reply that is no failure but not the one due (a greeting other than 220, a download
    // answered as done before it began) is named; curl's own text may be an earlier, harmless
    // one (the first of a transfer is kept, in active mode often about its listening socket).
    const bool outOfPlace = code == CURLE_WEIRD_SERVER_REPLY ||
                            code == CURLE_FTP_COULDNT_RETR_FILE ||
                            code == CURLE_FTP_COULDNT_SET_TYPE;
    if (!state.web && outOfPlace && !state.lastReply.empty())
        return "unexpected FTP reply: " + state.lastReply;
    return printable(error);
}

} // namespace

std::string buildFtpUrl(const FtpTarget& target)
{
    if (target.server.empty() || target.fileName.empty())
        return {};
    for (char c : target.server) {
        if (!isHostByte(static_cast<unsigned char>(c)))
            return {};
    }
    std::string url = "ftp://" + target.server + "/";
    // Directory parts are escaped one by one and joined with '/', so curl sends the directory
    // in one CWD with the separators it had (a backslash counts as one).
    std::string part;
    for (char c : target.directory) {
        if (c == '/' || c == '\\') {
            appendEscaped(url, part);
            url.push_back('/');
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!target.directory.empty()) {
        appendEscaped(url, part);
        url.push_back('/');
    }
    appendEscaped(url, target.fileName);
    return url;
}

struct ConnectionShare::Locks {
    std::mutex data[CURL_LOCK_DATA_LAST];
};

namespace
{

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<ConnectionShare::Locks*>(user)->data[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user)
{
    static_cast<ConnectionShare::Locks*>(user)->data[data].unlock();
}

} // namespace

ConnectionShare::ConnectionShare()
{
    initCurlOnce();
    CURLSH* share = curl_share_init();
    if (!share)
        return;
    m_locks = new Locks;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, m_locks);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    m_share = share;
}

ConnectionShare::~ConnectionShare()
{
    if (m_share)
        curl_share_cleanup(static_cast<CURLSH*>(m_share));
    delete m_locks;
}

UrlSession::UrlSession(const SessionSettings& settings, ConnectionShare* share)
    : m_settings(settings), m_share(share && share->handle() ? share : nullptr)
{
    initCurlOnce();
    m_curl = curl_easy_init();
}

UrlSession::~UrlSession()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

void UrlSession::applyCommonOptions(const Credentials& credentials)
{
    CURL* curl = static_cast<CURL*>(m_curl);
    const TransferBounds& b = m_settings.bounds;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferSize));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, b.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, b.lowSpeedBytesPerSecond));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, b.stallSeconds));
    if (b.maxTransferSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, b.maxTransferSeconds);
    // Refuses a body whose declared size passes the bound before any of it is taken; a body
    // without a declared size, or one that decodes to more, is counted in writeBody.
    if (b.maxBodyBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(b.maxBodyBytes));
    if (m_share)
        curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(m_share->handle()));
    if (credentials.useAccount) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.userName.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
    }
}

FetchResult UrlSession::fetchWeb(const std::string& url, const Credentials& credentials,
                                 const BodySink& sink)
{
    if (!m_curl)
        return failedBeforeSending(FetchStatus::NoSession, "no network session could be set up");
    if (!loginSafe(credentials))
        return unsafeLogin();
    CURL* curl = static_cast<CURL*>(m_curl);
    curl_easy_reset(curl);
    applyCommonOptions(credentials);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    if (credentials.useAccount)
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    if (!m_settings.caBundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.caBundle.c_str());
    // Always from the server: no cache on the way may answer for it.
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const std::string sent = escapeBlanks(url);
    if (curl_easy_setopt(curl, CURLOPT_URL, sent.c_str()) != CURLE_OK) {
        curl_slist_free_all(headers);
        return failedBeforeSending(FetchStatus::NoSession, "not a usable address");
    }
    const FetchResult result = perform(sink, true);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
    return result;
}

FetchResult UrlSession::fetchFtp(const FtpTarget& target, const Credentials& credentials,
                                 const BodySink& sink)
{
    return runFtp(FtpStep::Download, target, credentials, sink);
}

FetchResult UrlSession::connectFtp(const FtpTarget& target, const Credentials& credentials)
{
    return runFtp(FtpStep::Login, target, credentials, noBody);
}

FetchResult UrlSession::changeFtpDirectory(const FtpTarget& target, const Credentials& credentials)
{
    return runFtp(FtpStep::ChangeDirectory, target, credentials, noBody);
}

FetchResult UrlSession::runFtp(FtpStep step, const FtpTarget& target,
                               const Credentials& credentials, const BodySink& sink)
{
    if (!m_curl)
        return failedBeforeSending(FetchStatus::NoSession, "no network session could be set up");
    if (!loginSafe(credentials))
        return unsafeLogin();
    std::string url = buildFtpUrl(target);
    if (url.empty())
        return failedBeforeSending(FetchStatus::Failed, "not a usable FTP server or file name");
    // The login needs no path; the directory change is the file's URL up to its last '/' (the
    // file name is escaped, so it holds no '/').
    if (step == FtpStep::Login)
        url = "ftp://" + target.server + "/";
    else if (step == FtpStep::ChangeDirectory)
        url.erase(url.rfind('/') + 1);

    CURL* curl = static_cast<CURL*>(m_curl);
    // A reset keeps the session's open connection, so the steps of a test share one login.
    curl_easy_reset(curl);
    applyCommonOptions(credentials);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS,
                     std::max(1L, m_settings.bounds.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     std::max(1L, m_settings.bounds.stallSeconds));
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    // The path as typed: "pub/../secret" names what the server makes of it, never a file
    // that curl's own dot-segment squashing would pick.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // The login and the directory change transfer nothing.
    if (step != FtpStep::Download)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK)
        return failedBeforeSending(FetchStatus::NoSession, "not a usable address");
    return perform(sink, false);
}

FetchResult UrlSession::perform(const BodySink& sink, bool web)
{
    CURL* curl = static_cast<CURL*>(m_curl);
    SinkState state;
    state.sink = &sink;
    state.curl = curl;
    state.web = web;
    state.maxBodyBytes = m_settings.bounds.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    if (m_settings.stop) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, cancelWhenAsked);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA,
                         const_cast<std::atomic<bool>*>(m_settings.stop));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    FetchResult result;
    result.curlCode = static_cast<int>(code);
    result.error = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // An error response without a body never reaches the write callback.
    const bool httpError = web && result.httpStatus >= 400;
    if (code == CURLE_OK && !httpError)
        result.status = FetchStatus::Complete;
    else if (m_settings.stop && m_settings.stop->load())
        result.status = FetchStatus::Stopped;
    else if (state.refused)
        result.status = FetchStatus::Refused;
    else
        result.status = FetchStatus::Failed;
    if (result.status == FetchStatus::Failed)
        result.reason =
            failureReason(curl, code, state, result.error, !m_settings.caBundle.empty());
    return result;
}

const char* httpStatusText(long status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Content";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

} // namespace sentorix
