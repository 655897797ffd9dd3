// A web page rendered by Debian's chromium in headless mode: the page is loaded, its scripts
// run for a bounded virtual time, and the DOM they built is printed (`--dump-dom`) and handed
// to the caller piece by piece, as UrlSession hands a body.
//
// One browser per render, started with fork and exec (no shell; the arguments one by one) in a
// process group of its own, with a fresh profile folder made for it and removed after it, its
// memory bounded (RLIMIT_DATA for every process of it, and the V8 heap), and a wall-clock bound
// after which the whole group is killed. No process of the browser outlives the call: the
// group is killed at the end whatever happened, and so is any helper that left the group but
// names the profile (the crash handler starts a session of its own).
#pragma once

#include "platform/UrlSession.h"

#include <atomic>
#include <string>
#include <vector>

namespace sentorix
{

inline constexpr const char* kBrowserEnvironment = "SENTORIX_CHROMIUM";
// The prefix of every profile folder, made in $TMPDIR (or /tmp).
inline constexpr const char* kBrowserProfilePrefix = "sentorix-render-";

struct RenderBounds {
    // Virtual time for the page's timers and loads; the wall-clock bound is this plus
    // kRenderGraceSeconds, after which the browser is killed.
    long renderSeconds = 15;
    // The largest DOM taken; 0 for no bound.
    long long maxBodyBytes = 64LL << 20;
    // RLIMIT_DATA of each of the browser's processes, and the V8 heap of each page.
    long long dataLimitBytes = 2LL << 30;
    int scriptHeapMiB = 512;
};
inline constexpr long kRenderGraceSeconds = 5;

enum class RenderStatus {
    Complete,   // the DOM was printed whole and taken by the sink
    NotStarted, // no browser, no profile folder, or no process could be had
    Failed,     // the browser ended without printing the page (a crash, a refused address)
    TimedOut,   // the page did not settle within the wall-clock bound
    TooLarge,   // the DOM passed maxBodyBytes
    Refused,    // the sink refused a piece
    Stopped,    // the stop flag turned true
};

struct RenderResult {
    RenderStatus status = RenderStatus::NotStarted;
    std::string reason; // short, for the user; empty when Complete
};

// The browser to run: $SENTORIX_CHROMIUM when set (even to a missing file, so a test can ask
// for the missing browser), else "chromium" found on PATH, else /usr/bin/chromium; empty when
// none of them is an executable file.
std::string findBrowser();

// True for an http:// or https:// URL (scheme in any letter case) without blanks or control
// characters: the only addresses given to the browser.
bool renderableUrl(const std::string& url);

// The browser's arguments after the program name, the URL last. `asRoot` adds --no-sandbox
// (chromium refuses to start as root with its sandbox). Empty when a proxy of the environment
// cannot be given to the browser (one with a login, or a value with blanks or control
// characters); `problem` then says why.
std::vector<std::string> browserArguments(const std::string& url, const std::string& profile,
                                          const RenderBounds& bounds, bool asRoot,
                                          std::string& problem);

// Renders `url` (which must pass renderableUrl) with `browser`, the DOM going to `sink`.
RenderResult renderPage(const std::string& browser, const std::string& url,
                        const RenderBounds& bounds, const BodySink& sink,
                        const std::atomic<bool>* stop);

} // namespace sentorix
