// The page's text: the bytes made UTF-8 (TextEncoding), parsed by libxml2's HTML parser
// through a read callback and a SAX handler that counts what the parse costs. A whole page's
// text is made from the parser's events as they come, without a tree; a selection needs the
// tree, for the XPath expression (a CSS selector translated to one) that picks its parts,
// which are then walked into lines by the same rules.
//
// Bounds and where each is enforced:
// - the page's size: before anything is done;
// - attributes per tag: a scan of the bytes before the parse (libxml2 compares each new
//   attribute with all the tag's earlier ones);
// - nodes and depth: in the SAX handler, which stops the parser at the first one too many;
// - time: at every 4 KiB the parser reads, every 256 SAX events, every 1024 nodes walked, every
//   1024 lines kept; an XPath evaluation by libxml2's operation limit instead (it calls nothing of
//   ours while it runs);
// - output: each line that is added.
#include "core/text/PageText.h"

#include "core/text/TextEncoding.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sentorix
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxXPathBytes = 4096;
constexpr int kParseOptions = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_RECOVER | HTML_PARSE_IGNORE_ENC;

void initLibxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

void ignoreMessage(void*, const char*, ...) {}
void ignoreError(void*, xmlErrorPtr) {}

// libxml2 writes some messages (an unknown XPath function, say) to its generic handler,
// standard error by default, whatever the options: while a call runs, this thread's handlers
// drop them. The handlers are the thread's own in libxml2, so other threads keep theirs.
class QuietLibxml
{
public:
    QuietLibxml()
        : m_generic(xmlGenericError), m_genericContext(xmlGenericErrorContext),
          m_structured(xmlStructuredError), m_structuredContext(xmlStructuredErrorContext)
    {
        initLibxml();
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
        xmlSetStructuredErrorFunc(nullptr, ignoreError);
    }
    ~QuietLibxml()
    {
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
    }
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;

private:
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
};

std::string sizeText(std::size_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string durationText(int ms)
{
    if (ms >= 1000 && ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// The call's bounds as it runs: the deadline and the first bound that was hit.
struct Budget {
    explicit Budget(const TextBounds& b)
        : bounds(b), deadline(Clock::now() + std::chrono::milliseconds(b.timeLimitMs)),
          maxDepth(std::min(b.maxDepth, kParserDepthLimit))
    {
    }
    const TextBounds& bounds;
    Clock::time_point deadline;
    int maxDepth;
    std::string failure;

    bool failed() const { return !failure.empty(); }
    void fail(std::string why)
    {
        if (failure.empty())
            failure = std::move(why);
    }
    // False (and failed) once the deadline has passed.
    bool inTime()
    {
        if (Clock::now() <= deadline)
            return true;
        fail("the text took longer than " + durationText(bounds.timeLimitMs));
        return false;
    }
};

TextResult failure(std::string reason)
{
    TextResult r;
    r.reason = std::move(reason);
    return r;
}

// ---- attribute count, before the parse ----

// The largest number of attribute-like words in one tag: after '<' and a letter, up to the
// '>' that is not inside a quoted value. It is an upper estimate of what libxml2 will see.
bool attributesWithin(std::string_view s, int limit)
{
    std::size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        ++i;
        if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i])))
            continue;
        int words = 0;
        bool inWord = false;
        bool afterEquals = false;
        while (i < s.size() && s[i] != '>') {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/') {
                inWord = false;
            } else if ((c == '"' || c == '\'') && afterEquals) {
                const std::size_t close = s.find(c, i + 1);
                if (close == std::string_view::npos)
                    return true;
                i = close;
                inWord = true;
            } else if (!inWord) {
                inWord = true;
                if (++words > limit + 1)
                    return false;
            }
            afterEquals = c == '=' || (afterEquals && (c == ' ' || c == '\t' || c == '\n'));
            ++i;
        }
    }
    return true;
}

// ---- lines ----

enum class Kind { Inline, Block, Skip, Break, Row, Cell, Pre };

Kind kindOf(const xmlChar* name)
{
    static const std::unordered_map<std::string_view, Kind> kinds = [] {
        std::unordered_map<std::string_view, Kind> m;
        for (const char* n :
             {"address",  "article",    "aside",  "blockquote", "body",     "caption",  "center",
              "dd",       "details",    "dialog", "dir",        "div",      "dl",       "dt",
              "fieldset", "figcaption", "figure", "footer",     "form",     "frameset", "h1",
              "h2",       "h3",         "h4",     "h5",         "h6",       "header",   "hgroup",
              "hr",       "html",       "legend", "li",         "main",     "menu",     "nav",
              "ol",       "option",     "p",      "section",    "summary",  "table",    "tbody",
              "tfoot",    "thead",      "ul",     "noframes",   "optgroup", "select",   "textarea",
              "video",    "audio",      "canvas"})
            m.emplace(n, Kind::Block);
        for (const char* n : {"script", "style", "noscript", "template", "head", "title", "iframe",
                              "object", "embed", "applet", "frame"})
            m.emplace(n, Kind::Skip);
        m.emplace("br", Kind::Break);
        m.emplace("tr", Kind::Row);
        m.emplace("td", Kind::Cell);
        m.emplace("th", Kind::Cell);
        m.emplace("pre", Kind::Pre);
        m.emplace("listing", Kind::Pre);
        m.emplace("plaintext", Kind::Pre);
        m.emplace("xmp", Kind::Pre);
        return m;
    }();
    const auto it = kinds.find(reinterpret_cast<const char*>(name));
    return it == kinds.end() ? Kind::Inline : it->second;
}

// White space within a line: ASCII's and the no-break space (U+00A0).
inline bool isBlank(std::string_view s, std::size_t i)
{
    const char c = s[i];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0');
}

// Lines out of text pieces: white space collapsed within a line (kept in <pre>), empty lines
// dropped, the output bounded.
class LineWriter
{
public:
    explicit LineWriter(Budget& budget) : m_budget(budget) {}

    void text(std::string_view s, bool pre)
    {
        if (pre) {
            for (char c : s) {
                if (c == '\n')
                    endLine();
                else if (c != '\r')
                    m_line.push_back(c);
            }
            return;
        }
        std::size_t i = 0;
        while (i < s.size()) {
            // A run of text appended whole, then one blank character (a no-break space is
            // one too) that makes a pending space.
            const std::size_t word = i;
            while (i < s.size() && !isBlank(s, i))
                i += 1;
            if (i > word) {
                if (m_space)
                    m_line.push_back(' ');
                m_space = false;
                m_line.append(s.data() + word, i - word);
            }
            if (i < s.size()) {
                i += s[i] == '\xC2' ? 2 : 1;
                m_space = !m_line.empty();
            }
        }
    }

    // Text put as it is, after a pending space (the cell separator).
    void raw(std::string_view s)
    {
        m_space = false;
        if (m_line.empty())
            s.remove_prefix(std::min(s.size(), s.find_first_not_of(' ')));
        m_line.append(s);
    }

    void endLine()
    {
        m_space = false;
        const std::size_t end = m_line.find_last_not_of(" \t");
        if (end == std::string::npos) {
            m_line.clear();
            return;
        }
        m_line.resize(end + 1);
        if (m_out.size() + m_line.size() + 1 > m_budget.bounds.maxOutputBytes) {
            m_budget.fail("the text is larger than " + sizeText(m_budget.bounds.maxOutputBytes));
        } else {
            m_out += m_line;
            m_out.push_back('\n');
        }
        m_line.clear();
        if ((++m_lines & 1023) == 0)
            m_budget.inTime();
    }

    std::string take()
    {
        endLine();
        return std::move(m_out);
    }

private:
    Budget& m_budget;
    std::string m_out;
    std::string m_line;
    bool m_space = false;
    unsigned m_lines = 0;
};

// The text of elements opened and closed in document order, from the parser's events or from
// a walk of the tree: what is dropped, where lines end, table cells, <pre>.
class TextBuilder
{
public:
    explicit TextBuilder(LineWriter& out) : m_out(out) {}

    // `hidden`: the element has the hidden attribute, or is an <input type=hidden>. `top`: the
    // selected element itself, taken even when it is of a kind that is otherwise dropped.
    void open(const xmlChar* name, bool hidden, bool top)
    {
        Kind kind = kindOf(name);
        if (m_skip > 0 || (!top && (kind == Kind::Skip || hidden))) {
            ++m_skip;
            m_open.push_back(Kind::Skip);
            return;
        }
        switch (kind) {
        case Kind::Break:
            m_out.endLine();
            break;
        case Kind::Row:
            m_out.endLine();
            m_cells.push_back(0);
            break;
        case Kind::Cell:
            if (!m_cells.empty() && m_cells.back()++ > 0)
                m_out.raw(" | ");
            break;
        case Kind::Pre:
            m_out.endLine();
            ++m_pre;
            break;
        case Kind::Block:
        case Kind::Skip: // a selected element of a dropped kind
            m_out.endLine();
            kind = Kind::Block;
            break;
        case Kind::Inline:
            break;
        }
        m_open.push_back(kind);
    }

    void close()
    {
        if (m_open.empty())
            return;
        const Kind kind = m_open.back();
        m_open.pop_back();
        switch (kind) {
        case Kind::Skip:
            --m_skip;
            break;
        case Kind::Row:
            if (!m_cells.empty())
                m_cells.pop_back();
            m_out.endLine();
            break;
        case Kind::Pre:
            --m_pre;
            m_out.endLine();
            break;
        case Kind::Block:
            m_out.endLine();
            break;
        default:
            break;
        }
    }

    void text(std::string_view s)
    {
        if (m_skip == 0)
            m_out.text(s, m_pre > 0);
    }

    LineWriter& out() { return m_out; }

private:
    LineWriter& m_out;
    std::vector<Kind> m_open;
    std::vector<int> m_cells; // cells seen so far in each open table row
    int m_skip = 0;           // open elements whose text is dropped
    int m_pre = 0;
};

const char* asText(const xmlChar* s)
{
    return reinterpret_cast<const char*>(s);
}

// Whether the attributes the parser reports (name, value, ..., null) hide the element.
bool hiddenByAttributes(const xmlChar* name, const xmlChar** atts)
{
    if (atts == nullptr)
        return false;
    const bool input = xmlStrcmp(name, reinterpret_cast<const xmlChar*>("input")) == 0;
    for (int i = 0; atts[i] != nullptr; i += 2) {
        if (xmlStrcasecmp(atts[i], reinterpret_cast<const xmlChar*>("hidden")) == 0)
            return true;
        if (input && xmlStrcasecmp(atts[i], reinterpret_cast<const xmlChar*>("type")) == 0 &&
            atts[i + 1] != nullptr &&
            xmlStrcasecmp(atts[i + 1], reinterpret_cast<const xmlChar*>("hidden")) == 0)
            return true;
    }
    return false;
}

// ---- the parse ----

// What the parser's events go to: the budget, the input handed out, and either the tree
// (libxml2's own SAX2 builder) or, for a whole page's text, a TextBuilder directly: a page's
// text needs no tree, and not building one halves the memory touched.
struct ParseState {
    Budget* budget = nullptr;
    TextBuilder* text = nullptr;
    std::string_view input;
    std::size_t position = 0;
    std::size_t nodes = 0;
    int depth = 0;
    unsigned events = 0;
};

ParseState& stateOf(void* ctx)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return *static_cast<ParseState*>(ctxt->_private);
}

// Counts a node; false (the parser stopped) when a bound is hit.
bool countNode(void* ctx)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseState& st = stateOf(ctx);
    if (st.budget->failed())
        return false;
    bool ok = true;
    if (++st.nodes > st.budget->bounds.maxNodes) {
        st.budget->fail("the page has more than " + std::to_string(st.budget->bounds.maxNodes) +
                        " nodes");
        ok = false;
    } else if ((++st.events & 255) == 0 && !st.budget->inTime()) {
        ok = false;
    }
    if (!ok)
        xmlStopParser(ctxt);
    return ok;
}

void onStartElement(void* ctx, const xmlChar* name, const xmlChar** atts)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ParseState& st = stateOf(ctx);
    if (!countNode(ctx))
        return;
    if (st.depth >= st.budget->maxDepth) {
        st.budget->fail("the page nests deeper than " + std::to_string(st.budget->maxDepth) +
                        " elements");
        xmlStopParser(ctxt);
        return;
    }
    ++st.depth;
    if (st.text != nullptr)
        st.text->open(name, hiddenByAttributes(name, atts), false);
    else
        xmlSAX2StartElement(ctx, name, atts);
}

void onEndElement(void* ctx, const xmlChar* name)
{
    ParseState& st = stateOf(ctx);
    if (st.budget->failed())
        return;
    --st.depth;
    if (st.text != nullptr)
        st.text->close();
    else
        xmlSAX2EndElement(ctx, name);
}

void onCharacters(void* ctx, const xmlChar* ch, int len)
{
    if (!countNode(ctx))
        return;
    ParseState& st = stateOf(ctx);
    if (st.text != nullptr)
        st.text->text(std::string_view(asText(ch), static_cast<std::size_t>(len)));
    else
        xmlSAX2Characters(ctx, ch, len);
}

void onComment(void* ctx, const xmlChar* value)
{
    if (countNode(ctx) && stateOf(ctx).text == nullptr)
        xmlSAX2Comment(ctx, value);
}

void onCdata(void* ctx, const xmlChar* value, int len)
{
    if (!countNode(ctx))
        return;
    ParseState& st = stateOf(ctx);
    if (st.text != nullptr)
        st.text->text(std::string_view(asText(value), static_cast<std::size_t>(len)));
    else
        xmlSAX2CDataBlock(ctx, value, len);
}

int readInput(void* context, char* buffer, int len)
{
    auto* st = static_cast<ParseState*>(context);
    if (st->budget->failed() || !st->budget->inTime())
        return -1;
    const std::size_t n = std::min(static_cast<std::size_t>(len), st->input.size() - st->position);
    std::memcpy(buffer, st->input.data() + st->position, n);
    st->position += n;
    return static_cast<int>(n);
}

int closeInput(void*)
{
    return 0;
}

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses `utf8`: into `text` when it is given (and then no tree is returned), otherwise into
// a tree. Null with the budget failed when a bound is hit.
Doc parseHtml(const std::string& utf8, Budget& budget, TextBuilder* text = nullptr)
{
    initLibxml();
    if (!attributesWithin(utf8, budget.bounds.maxAttributes)) {
        budget.fail("a tag of the page has more than " +
                    std::to_string(budget.bounds.maxAttributes) + " attributes");
        return nullptr;
    }
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (ctxt == nullptr) {
        budget.fail("the page could not be parsed (out of memory)");
        return nullptr;
    }
    ParseState st;
    st.budget = &budget;
    st.text = text;
    st.input = utf8;
    ctxt->_private = &st;
    if (text != nullptr) {
        // Only these events; without a document callback libxml2 builds nothing.
        std::memset(ctxt->sax, 0, sizeof *ctxt->sax);
        ctxt->sax->initialized = 1;
    }
    ctxt->sax->startElement = onStartElement;
    ctxt->sax->endElement = onEndElement;
    ctxt->sax->characters = onCharacters;
    ctxt->sax->ignorableWhitespace = onCharacters;
    ctxt->sax->comment = onComment;
    ctxt->sax->cdataBlock = onCdata;
    // Entities: HTML knows only its own named characters; nothing is loaded or expanded
    // from a declaration, and no network is used (HTML_PARSE_NONET).
    ctxt->sax->resolveEntity = nullptr;
    ctxt->sax->externalSubset = nullptr;
    htmlDocPtr doc =
        htmlCtxtReadIO(ctxt, readInput, closeInput, &st, nullptr, "UTF-8", kParseOptions);
    // libxml2's own depth limit (256) ends the parse with an empty tree and no callback.
    if (!budget.failed() && ctxt->errNo == XML_ERR_INTERNAL_ERROR)
        budget.fail("the page nests deeper than " + std::to_string(budget.maxDepth) + " elements");
    htmlFreeParserCtxt(ctxt);
    Doc tree(doc);
    if (budget.failed())
        return nullptr;
    return tree;
}

// ---- the walk of a tree ----

bool hasAttribute(xmlNode* node, const char* name)
{
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next)
        if (xmlStrcasecmp(a->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            return true;
    return false;
}

bool hiddenInput(xmlNode* node)
{
    if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("input")) != 0)
        return false;
    xmlChar* type = xmlGetProp(node, reinterpret_cast<const xmlChar*>("type"));
    const bool hidden =
        type != nullptr && xmlStrcasecmp(type, reinterpret_cast<const xmlChar*>("hidden")) == 0;
    xmlFree(type);
    return hidden;
}

class Walker
{
public:
    Walker(Budget& budget, TextBuilder& text) : m_budget(budget), m_text(text) {}

    // The text of `node` and what it holds; `top` is the selected node itself.
    void node(xmlNode* n, bool top, int depth)
    {
        if (m_budget.failed())
            return;
        if ((++m_nodes & 1023) == 0 && !m_budget.inTime())
            return;
        switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (n->content != nullptr)
                m_text.text(asText(n->content));
            return;
        case XML_ELEMENT_NODE:
            m_text.open(n->name, hiddenInput(n) || hasAttribute(n, "hidden"), top);
            children(n, depth);
            m_text.close();
            return;
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            children(n, depth);
            return;
        case XML_ATTRIBUTE_NODE:
        case XML_COMMENT_NODE:
            if (top) {
                xmlChar* value = xmlNodeGetContent(n);
                if (value != nullptr)
                    m_text.out().text(asText(value), false);
                xmlFree(value);
            }
            return;
        default:
            return;
        }
    }

private:
    void children(xmlNode* n, int depth)
    {
        if (depth > kParserDepthLimit + 8)
            return; // the parse bounds the depth; this keeps the walk's stack bounded anyway
        for (xmlNode* c = n->children; c != nullptr && !m_budget.failed(); c = c->next)
            node(c, false, depth + 1);
    }

    Budget& m_budget;
    TextBuilder& m_text;
    unsigned m_nodes = 0;
};

TextResult finish(Budget& budget, LineWriter& out, int matches)
{
    std::string text = out.take();
    if (budget.failed())
        return failure(budget.failure);
    TextResult r;
    r.ok = true;
    r.text = validUtf8(text);
    r.matches = matches;
    return r;
}

TextResult plainText(const std::string& utf8, Budget& budget)
{
    LineWriter out(budget);
    std::size_t start = 0;
    while (start < utf8.size() && !budget.failed()) {
        std::size_t end = utf8.find('\n', start);
        if (end == std::string::npos)
            end = utf8.size();
        out.text(std::string_view(utf8).substr(start, end - start), false);
        out.endLine();
        start = end + 1;
    }
    return finish(budget, out, 1);
}

// ---- XPath ----

// libxml2 hands a context's error callback the code and position but not the text, which it
// keeps to itself; these are its texts, in the order of xmlXPathError.
const char* xpathErrorText(int code)
{
    static const char* const texts[] = {"Ok",
                                        "Number encoding",
                                        "Unfinished literal",
                                        "Start of literal",
                                        "Expected $ for variable reference",
                                        "Undefined variable",
                                        "Invalid predicate",
                                        "Invalid expression",
                                        "Missing closing curly brace",
                                        "Unregistered function",
                                        "Invalid operand",
                                        "Invalid type",
                                        "Invalid number of arguments",
                                        "Invalid context size",
                                        "Invalid context position",
                                        "Memory allocation error",
                                        "Syntax error",
                                        "Resource error",
                                        "Sub resource error",
                                        "Undefined namespace prefix",
                                        "Encoding error",
                                        "Char out of XML range",
                                        "Invalid or incomplete context",
                                        "Stack usage error",
                                        "Forbidden variable",
                                        "Operation limit exceeded",
                                        "Recursion limit exceeded"};
    constexpr int count = static_cast<int>(sizeof texts / sizeof texts[0]);
    return code >= 0 && code < count ? texts[code] : "Invalid XPath expression";
}

struct XPathError {
    bool set = false;
    int code = 0; // an xmlXPathError
    int position = -1;
    std::string message;
};

void onXPathError(void* data, xmlErrorPtr error)
{
    auto* e = static_cast<XPathError*>(data);
    if (e->set || error == nullptr)
        return;
    e->set = true;
    if (error->domain == XML_FROM_XPATH && error->code >= XML_XPATH_EXPRESSION_OK) {
        e->code = error->code - XML_XPATH_EXPRESSION_OK;
        e->message = xpathErrorText(e->code);
        e->position = error->str1 != nullptr ? error->int1 : -1;
    } else {
        e->code = XPATH_EXPR_ERROR;
        e->message = error->message != nullptr ? error->message : "Invalid XPath expression";
        while (!e->message.empty() && (e->message.back() == '\n' || e->message.back() == ' '))
            e->message.pop_back();
    }
}

std::string xpathMessage(const XPathError& e)
{
    std::string m = e.set ? e.message : "Invalid XPath expression";
    if (e.position >= 0)
        m += " at character " + std::to_string(e.position + 1);
    return m;
}

struct ContextFree {
    void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
};
using XPathContext = std::unique_ptr<xmlXPathContext, ContextFree>;

XPathContext newContext(xmlDocPtr doc, XPathError& error, std::uint64_t maxSteps)
{
    XPathContext ctx(xmlXPathNewContext(doc));
    if (ctx) {
        ctx->error = onXPathError;
        ctx->userData = &error;
        ctx->opLimit = static_cast<unsigned long>(maxSteps);
        ctx->opCount = 0;
    }
    return ctx;
}

std::string compileError(std::string_view xpath)
{
    if (xpath.empty())
        return "the XPath expression is empty";
    if (xpath.size() > kMaxXPathBytes)
        return "the XPath expression is longer than " + std::to_string(kMaxXPathBytes) +
               " characters";
    if (xpath.find('\0') != std::string_view::npos)
        return "the XPath expression holds a NUL character";
    initLibxml();
    XPathError error;
    XPathContext ctx = newContext(nullptr, error, 0);
    if (!ctx)
        return "out of memory";
    const std::string expr(xpath);
    xmlXPathCompExprPtr comp =
        xmlXPathCtxtCompile(ctx.get(), reinterpret_cast<const xmlChar*>(expr.c_str()));
    if (comp == nullptr)
        return xpathMessage(error);
    // libxml2 finds unknown functions, wrong argument counts and types only when the
    // expression runs: it is run once on an empty page, in a few steps.
    std::unique_ptr<xmlDoc, DocFree> empty(htmlNewDocNoDtD(nullptr, nullptr));
    XPathError runError;
    XPathContext run = newContext(empty.get(), runError, 100'000);
    xmlXPathObjectPtr obj = run ? xmlXPathCompiledEval(comp, run.get()) : nullptr;
    xmlXPathFreeCompExpr(comp);
    if (obj != nullptr) {
        xmlXPathFreeObject(obj);
        return {};
    }
    if (runError.code == XPATH_OP_LIMIT_EXCEEDED || runError.code == XPATH_MEMORY_ERROR)
        return {};
    runError.position = -1; // the position of a run is not where the text is wrong
    return xpathMessage(runError);
}

TextResult evaluate(xmlDocPtr doc, const std::string& expr, std::string_view shown, Budget& budget)
{
    XPathError error;
    XPathContext ctx = newContext(doc, error, budget.bounds.maxXPathSteps);
    if (!ctx)
        return failure("out of memory");
    xmlXPathCompExprPtr comp =
        xmlXPathCtxtCompile(ctx.get(), reinterpret_cast<const xmlChar*>(expr.c_str()));
    if (comp == nullptr)
        return failure(xpathMessage(error));
    xmlXPathObjectPtr obj = xmlXPathCompiledEval(comp, ctx.get());
    xmlXPathFreeCompExpr(comp);
    if (obj == nullptr) {
        if (error.code == XPATH_OP_LIMIT_EXCEEDED)
            return failure("the selection needs more than " +
                           std::to_string(budget.bounds.maxXPathSteps) + " steps");
        return failure(xpathMessage(error));
    }
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> hold(obj, xmlXPathFreeObject);
    if (!budget.inTime())
        return failure(budget.failure);

    LineWriter out(budget);
    int matches = 0;
    if (obj->type == XPATH_NODESET) {
        xmlNodeSetPtr set = obj->nodesetval;
        if (set != nullptr && set->nodeNr > 0) {
            xmlXPathNodeSetSort(set);
            TextBuilder text(out);
            Walker walker(budget, text);
            for (int i = 0; i < set->nodeNr && !budget.failed(); ++i) {
                out.endLine();
                walker.node(set->nodeTab[i], true, 0);
                out.endLine();
            }
            matches = set->nodeNr;
        }
    } else if (obj->type == XPATH_STRING || obj->type == XPATH_NUMBER ||
               obj->type == XPATH_BOOLEAN) {
        xmlChar* value = xmlXPathCastToString(obj);
        if (value != nullptr) {
            out.text(reinterpret_cast<const char*>(value), false);
            xmlFree(value);
        }
        // An empty string is no match: "the text of X" that is not there.
        matches =
            obj->type == XPATH_STRING && (obj->stringval == nullptr || obj->stringval[0] == '\0')
                ? 0
                : 1;
    }
    if (matches == 0 && !budget.failed())
        return failure("nothing matches " + quotedForMessage(shown));
    return finish(budget, out, matches);
}

} // namespace

std::string quotedForMessage(std::string_view text, std::size_t limit)
{
    const std::string valid = validUtf8(text);
    std::string out;
    for (std::size_t i = 0; i < valid.size();) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (out.size() + n > limit) {
            out += "...";
            break;
        }
        if (c < 0x20 || c == 0x7F)
            out.push_back('?');
        else
            out.append(valid, i, n);
        i += n;
    }
    return out;
}

TextResult pageText(std::string_view body, const TextBounds& bounds)
{
    const QuietLibxml quiet;
    if (body.size() > bounds.maxInputBytes)
        return failure("the page is larger than " + sizeText(bounds.maxInputBytes));
    Budget budget(bounds);
    // Markup is looked for again in the decoded page: a UTF-16 page has none in its bytes.
    const std::string utf8 = pageToUtf8(body, looksLikeMarkup(body));
    if (!looksLikeMarkup(utf8))
        return plainText(utf8, budget);
    LineWriter out(budget);
    TextBuilder text(out);
    parseHtml(utf8, budget, &text);
    return finish(budget, out, 1);
}

TextResult selectedText(std::string_view body, std::string_view css, std::string_view xpath,
                        const TextBounds& bounds)
{
    const QuietLibxml quiet;
    if (css.empty() && xpath.empty())
        return pageText(body, bounds);
    if (!css.empty() && !xpath.empty())
        return failure("a CSS selector and an XPath expression cannot both be set");
    std::string expr;
    if (!css.empty()) {
        const std::string error = cssSelectorError(css);
        if (!error.empty())
            return failure("CSS selector: " + error);
        expr = cssToXPath(css);
    } else {
        const std::string error = xpathError(xpath);
        if (!error.empty())
            return failure("XPath: " + error);
        expr = std::string(xpath);
    }
    if (body.size() > bounds.maxInputBytes)
        return failure("the page is larger than " + sizeText(bounds.maxInputBytes));
    Budget budget(bounds);
    const std::string utf8 = pageToUtf8(body, true);
    Doc doc = parseHtml(utf8, budget);
    if (budget.failed())
        return failure(budget.failure);
    if (!doc)
        return failure("nothing matches " + quotedForMessage(css.empty() ? xpath : css));
    return evaluate(doc.get(), expr, css.empty() ? xpath : css, budget);
}

std::string xpathError(std::string_view xpath)
{
    const QuietLibxml quiet;
    return compileError(xpath);
}

} // namespace sentorix
