/*
 * Loads graphs from JSON text in one pass, without a document tree. Reader is the cursor and
 * tokenizer; Loader drives it, maps node ids to indexes and gathers attributes in Columns, typed
 * only once their values are known; build() then makes the graph and fills its properties
 * directly. Problems travel as exceptions to loadText(), which turns them into one message and a
 * null graph. Links that precede the nodes, and sub-graphs, are passed over and read later by
 * seeking back, so the text must stay in place until build() returns.
 */
#include "Graph.h"
#include "GraphPrivate.h"
#include "MappedFile.h"
#include "PluginProgress.h"
#include "TextForms.h"

#include <simdjson.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <sys/mman.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kvo {

// Writes values of a graph being built, whose element ids are 0, 1, 2..., without the checks,
// logging and notification of the setters; build() tells observers once at the end.
struct PropertyFiller {
    // Stores one value by element id. The nodes and edges must already be in the graph, because
    // the slots are sized from its position tables and id is not checked against them.
    template <typename P>
    static void set(P* p, bool isNode, unsigned int id, typename P::ValueType&& value)
    {
        auto& values = isNode ? p->_nodeValues : p->_edgeValues;
        if (id >= values.size()) {
            p->restartJournal(); // the journal does not hold these values
            // Grows to the full element count at once, so later values of the same side normally
            // skip this branch. With four nodes, no slots yet and a first value for node 2, nodes
            // 0, 1 and 3 get the property's default.
            const std::size_t bound = isNode ? p->getGraph()->d_func()->nodePos.size() : p->getGraph()->d_func()->edgePos.size();
            values.resize(bound, typename P::Slot{isNode ? p->_nodeDefault : p->_edgeDefault});
        }
        values[id].value = std::move(value);
    }
};

namespace {

// A failure with the sentence a user reads.
struct LoadError {
    std::string reason;
};

[[noreturn]] void fail(const std::string& reason)
{
    throw LoadError{reason};
}

// The text is not JSON; what is wrong is asked of a full parser afterwards.
struct SyntaxError {};

// Being noreturn, this can end methods that must give a value, such as kind() and boolean(),
// without a return statement after it.
[[noreturn]] void syntax()
{
    throw SyntaxError{};
}

std::string jsonQuoted(std::string_view text)
{
    std::string out;
    text::appendJsonString(out, std::string(text));
    return out;
}


// The order gives each kind its bit in Column::seen. Columns store Array for objects as well,
// since both are kept as JSON text, and None where an element has no value.
enum class Kind : unsigned char { None, Null, Bool, Int, Double, String, Array, Object };

// A JSON text read once, front to back, straight into what the graph needs: no tree of the
// document is built. Positions can be revisited (deferred parts of the document).
class Reader {
public:
    // The text needs neither a terminator nor padding: reads are checked against end. bytesRead
    // may be null. mapped must be true only for a file mapping, because it lets mark() hand pages
    // back to the system.
    Reader(const char* begin, const char* end, bool mapped, std::atomic<unsigned long long>* bytesRead)
        : _begin(begin), _p(begin), _end(end), _mapped(mapped), _bytesRead(bytesRead), _dropFrom(begin)
    {
        _nextMark = _begin + MarkStep;
    }

    const char* pos() const { return _p; }
    // p must be a position in the same text. Going back into pages that mark() gave up is fine for
    // a file mapping: the system reads them from the file again.
    void seek(const char* p) { _p = p; }
    std::size_t remaining() const { return std::size_t(_end - _p); }

    void skipWs()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t'))
            ++_p;
    }
    // Gives '\0' at the end of the text. No token starts with it, so callers that compare or
    // switch on the result end in a syntax error without a separate end test.
    char peek()
    {
        skipWs();
        return _p < _end ? *_p : '\0';
    }
    bool atEnd()
    {
        skipWs();
        return _p == _end;
    }
    void expect(char c)
    {
        if (peek() != c)
            syntax();
        ++_p;
    }
    // At an opening bracket: false (and past the closing one) when the container is empty.
    bool open(char opening, char closing)
    {
        expect(opening);
        if (peek() == closing) {
            ++_p;
            return false;
        }
        return true;
    }
    // After a member or element: true when another follows.
    bool next(char closing)
    {
        const char c = peek();
        // At the end of the text c is '\0', which matches neither case, so syntax() throws before
        // the moved cursor is used. A trailing comma as in [1,] returns true here and fails when
        // the next value or key is read.
        ++_p;
        if (c == ',')
            return true;
        if (c != closing)
            syntax();
        return false;
    }

    // Looks at the first character alone; whether the value is well formed shows when it is read.
    // Callers test for Kind::Double to mean any number.
    Kind kind()
    {
        switch (peek()) {
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '"': return Kind::String;
        case 't':
        case 'f': return Kind::Bool;
        case 'n': return Kind::Null;
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            return Kind::Double; // Int or Double: number() tells
        default: syntax();
        }
    }

    // A string at the cursor; the view lasts until the next string is read.
    std::string_view string()
    {
        expect('"');
        const char* start = _p;
        bool ascii = true;
        for (;;) {
            // Eight bytes at a time to the first that needs a look: '"', '\\', a control or a
            // non-ASCII byte (the lowest flagged byte of each test is exact).
            if (_end - _p >= 8) {
                std::uint64_t x;
                std::memcpy(&x, _p, 8);
                constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                // The XOR turns a byte equal to the wanted character into zero, and (v - ones) &
                // ~v sets the high bit of a zero byte. The third term does the same for bytes
                // below 0x20, and x itself has the high bit set for bytes from 0x80 up. Borrows
                // travel only towards higher bytes, so false flags can appear only above a true
                // one.
                const std::uint64_t quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
                const std::uint64_t special =
                    (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((x - ones * 0x20) & ~x) | x) & highs;
                if (!special) {
                    _p += 8;
                    continue;
                }
                // The lowest flagged bit belongs to the earliest byte on a little-endian machine:
                // a hit in byte 3 sets bit 31, and 31 >> 3 moves the cursor by 3. That byte is
                // then examined below like one of the last few bytes of the text.
                _p += __builtin_ctzll(special) >> 3;
            } else if (_p >= _end) {
                syntax();
            }
            const unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                const std::string_view text(start, std::size_t(_p - start));
                ++_p;
                // Validation is paid for only when a byte from 0x80 up was met; plain ASCII is
                // valid UTF-8 already. The view returned points into the text, without a copy.
                if (!ascii && !simdjson::validate_utf8(text.data(), text.size()))
                    syntax();
                return text;
            }
            if (c == '\\')
                return escapedString(start, ascii);
            if (c < 0x20)
                syntax();
            if (c >= 0x80)
                ascii = false;
            ++_p;
        }
    }

    // At a key (after peek()): true, and past the key and its colon, when it is name as
    // written, without escapes; other keys are read by key().
    template <std::size_t N>
    bool keyIs(const char (&name)[N])
    {
        // N counts the literal's terminating zero. For "source" N is 7: the key takes 8 bytes with
        // its quotes, 6 letters are compared, and the closing quote is at _p[7]. No white space is
        // passed here, so the cursor must already be at the quote.
        if (std::size_t(_end - _p) < N + 1 || _p[0] != '"' || std::memcmp(_p + 1, name, N - 1) != 0 || _p[N] != '"')
            return false;
        _p += N + 1;
        expect(':');
        return true;
    }

    // The view may point into _scratch, so a caller must compare or copy it before reading a value
    // that can hold strings.
    std::string_view key()
    {
        const std::string_view k = string();
        expect(':');
        return k;
    }

    // Compares just the letters of the word. In "truex" the leftover x is caught by the next() or
    // atEnd() that follows a value.
    bool boolean()
    {
        skipWs();
        if (remaining() >= 4 && std::memcmp(_p, "true", 4) == 0) {
            _p += 4;
            return true;
        }
        if (remaining() >= 5 && std::memcmp(_p, "false", 5) == 0) {
            _p += 5;
            return false;
        }
        syntax();
    }
    void null()
    {
        skipWs();
        if (remaining() < 4 || std::memcmp(_p, "null", 4) != 0)
            syntax();
        _p += 4;
    }

    // A number: Int (in i) when it is an integer that fits 64 signed bits, else Double (in d;
    // integers up to 2^64 - 1 included, as simdjson reads them).
    Kind number(long long& i, double& d)
    {
        skipWs();
        const char* start = _p;
        const bool negative = _p < _end && *_p == '-';
        if (negative)
            ++_p;
        // The digits' value, exact while there are at most 19 of them.
        std::uint64_t mantissa = 0;
        int digits = 0;
        // JSON allows no digit after a leading zero: for 012 this stops behind the 0, and the
        // caller then meets the 1 where a comma or a closing bracket must be.
        if (_p < _end && *_p == '0') {
            ++_p;
            digits = 1;
        } else {
            if (_p >= _end || !isDigit(*_p))
                syntax();
            for (; _p < _end && isDigit(*_p); ++_p, ++digits)
                mantissa = mantissa * 10 + unsigned(*_p - '0');
        }
        const int intDigits = digits;
        int exponent = 0;
        bool integer = true;
        if (_p < _end && *_p == '.') {
            ++_p;
            if (_p >= _end || !isDigit(*_p))
                syntax();
            // Fraction digits join the mantissa and lower the exponent: 12.5 becomes 125 with
            // exponent -1, and 0.001 becomes 1 with exponent -3 and four digits counted. With more
            // than 19 digits the mantissa may wrap, which is why the quick path below tests the
            // count.
            for (; _p < _end && isDigit(*_p); ++_p, ++digits, --exponent)
                mantissa = mantissa * 10 + unsigned(*_p - '0');
            integer = false;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            bool minus = false;
            if (_p < _end && (*_p == '+' || *_p == '-'))
                minus = *_p++ == '-';
            if (_p >= _end || !isDigit(*_p))
                syntax();
            int e = 0;
            // The cap keeps e from overflowing on endless exponent digits. An exponent that large
            // is outside the quick path, and the conversion below reads the original characters,
            // not e.
            for (; _p < _end && isDigit(*_p); ++_p)
                e = std::min(e * 10 + (*_p - '0'), 100000);
            exponent += minus ? -e : e;
            integer = false;
        }
        if (integer) {
            // The largest unsigned 64-bit value has 20 digits, so 20 need a checked second pass
            // and 21 are refused outright. For 18446744073709551615 the mantissa before the last
            // digit is 1844674407370955161, just the limit for a 5; a final 6 would lower the
            // limit by one and be refused.
            if (intDigits > 19) {
                if (intDigits > 20)
                    syntax();
                mantissa = 0;
                for (const char* c = _p - intDigits; c < _p; ++c) {
                    const unsigned int digit = unsigned(*c - '0');
                    if (mantissa > (ULLONG_MAX - digit) / 10)
                        syntax();
                    mantissa = mantissa * 10 + digit;
                }
            }
            if (negative) {
                if (mantissa > (unsigned long long)LLONG_MAX + 1)
                    syntax();
                // The magnitude 2^63 does not fit a long long, so LLONG_MIN is given directly
                // instead of by negating.
                i = mantissa == (unsigned long long)LLONG_MAX + 1 ? LLONG_MIN : -(long long)mantissa;
                return Kind::Int;
            }
            if (mantissa <= (unsigned long long)LLONG_MAX) {
                i = (long long)mantissa;
                return Kind::Int;
            }
            d = double(mantissa);
            return Kind::Double;
        }
        // Digits exact as a double, times or over an exact power of ten: one rounding gives the
        // nearest double, as a full conversion does.
        static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        // For 2.5e3 the mantissa is 25 and the exponent -1 + 3 = 2, giving 25 * 100 = 2500.
        // Integers up to 2^53 and powers up to 10^22 are exact doubles; outside these bounds a
        // second rounding could creep in, so the full conversion takes over.
        if (digits <= 19 && mantissa <= (std::uint64_t(1) << 53) && exponent >= -22 && exponent <= 22) {
            const double v = exponent < 0 ? double(mantissa) / powers[-exponent] : double(mantissa) * powers[exponent];
            d = negative ? -v : v;
            return Kind::Double;
        }
        // Converts from the original characters, sign included, and must end exactly where the
        // scan above ended.
        const auto result = std::from_chars(start, _p, d);
        if (result.ec == std::errc::result_out_of_range) {
            // Too small reads as zero (or a subnormal), too large is refused, as simdjson does.
            const std::string text(start, _p);
            d = std::strtod(text.c_str(), nullptr);
            if (std::isinf(d))
                syntax();
        } else if (result.ec != std::errc() || result.ptr != _p) {
            syntax();
        }
        return Kind::Double;
    }

    // A plain non-negative integer of up to nine digits at the cursor, read and passed; else
    // UINT_MAX and the cursor stays.
    unsigned int smallIndex()
    {
        skipWs();
        const char* c = _p;
        unsigned int v = 0;
        int n = 0;
        // A tenth digit is still counted, so that a ten-digit number is refused below rather than
        // cut after nine digits. Nine digits give at most 999999999, which cannot be mistaken for
        // UINT_MAX.
        while (c < _end && isDigit(*c) && n < 10) {
            v = v * 10 + unsigned(*c - '0');
            ++c;
            ++n;
        }
        // Leading zeros, fractions and exponents are left to number(), which decides whether they
        // are valid and what they mean.
        if (n == 0 || n > 9 || (n > 1 && *_p == '0') || (c < _end && (*c == '.' || *c == 'e' || *c == 'E')))
            return UINT_MAX;
        _p = c;
        return v;
    }

    // Passes over one value, checking it.
    void skip(int depth = 0)
    {
        // The depth limit bounds the recursion, so deeply nested text ends in a syntax error
        // instead of exhausting the stack.
        if (depth > MaxDepth)
            syntax();
        switch (peek()) {
        case '{':
            if (open('{', '}')) {
                do {
                    key();
                    skip(depth + 1);
                } while (next('}'));
            }
            return;
        case '[':
            if (open('[', ']')) {
                do
                    skip(depth + 1);
                while (next(']'));
            }
            return;
        case '"': string(); return;
        case 't':
        case 'f': boolean(); return;
        case 'n': null(); return;
        default: {
            long long i;
            double d;
            number(i, d);
        }
        }
    }
    std::string_view raw()
    {
        skipWs();
        const char* start = _p;
        skip();
        return std::string_view(start, std::size_t(_p - start));
    }

    // The compact JSON text of the value at the cursor, as simdjson writes it (numbers in its own
    // form); only asked for values kept as text (arrays, objects, odd node ids, graph attributes).
    std::string minified()
    {
        // raw() checks the value and finds its end first. The padded copy is needed because
        // simdjson reads past the end of its input. The parser is made on first use and kept for
        // later calls; its element is turned into text at once, as the next parse would invalidate
        // it.
        const std::string_view text = raw();
        if (!_dom)
            _dom.reset(new simdjson::dom::parser);
        simdjson::dom::element element;
        if (_dom->parse(simdjson::padded_string(text)).get(element))
            syntax();
        return simdjson::minify(element);
    }

    // Called between elements of the long lists: counts progress and gives back the pages of a
    // mapped file that have been read.
    void checkpoint()
    {
        // One comparison per element; the real work runs about once per mebibyte read.
        if (_p >= _nextMark)
            mark();
    }
    void finish()
    {
        // Adds what mark() has not counted yet, so a document read to its end contributes exactly
        // its size to the shared total.
        if (_bytesRead)
            *_bytesRead += (unsigned long long)(_end - _begin) - _reported;
        _reported = (unsigned long long)(_end - _begin);
    }

private:
    static constexpr std::ptrdiff_t MarkStep = std::ptrdiff_t(1) << 20;
    static constexpr int MaxDepth = 1024;

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void mark()
    {
        const unsigned long long done = (unsigned long long)(_p - _begin);
        // After a seek back the cursor can stand before bytes already counted. They are not added
        // twice, and the unsigned difference cannot wrap.
        if (_bytesRead && done > _reported)
            *_bytesRead += done - _reported;
        _reported = std::max(_reported, done);
        if (_mapped) {
            // Keep the last stretch mapped: the element being read started there.
            const std::uintptr_t page = 4096;
            // Stays 256 KiB behind the cursor and rounds down to a page start: the first mark,
            // about 1 MiB in, drops roughly the first 768 KiB. This must not run on heap memory,
            // where dropped pages would come back as zeros.
            const std::uintptr_t upto = (std::uintptr_t(_p) - std::uintptr_t(256 << 10)) & ~(page - 1);
            if (upto > std::uintptr_t(_dropFrom)) {
                madvise(const_cast<char*>(_dropFrom), upto - std::uintptr_t(_dropFrom), MADV_DONTNEED);
                _dropFrom = reinterpret_cast<const char*>(upto);
            }
        }
        _nextMark = _p + MarkStep;
    }

    // Takes over from string() at the first backslash. What was read so far is copied to _scratch,
    // then plain runs are appended in one piece and escapes one by one. The result is a view of
    // _scratch, which the next escaped string overwrites.
    std::string_view escapedString(const char* start, bool ascii)
    {
        _scratch.assign(start, std::size_t(_p - start));
        const char* plainFrom = nullptr;
        // Must run while the cursor still stands just behind the plain run, so it is called before
        // the closing quote or the backslash is passed.
        const auto flushPlain = [&] {
            if (plainFrom) {
                _scratch.append(plainFrom, std::size_t(_p - plainFrom));
                plainFrom = nullptr;
            }
        };
        while (_p < _end) {
            const unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                flushPlain();
                ++_p;
                if (!ascii && !simdjson::validate_utf8(_scratch.data(), _scratch.size()))
                    syntax();
                return _scratch;
            }
            if (c == '\\') {
                flushPlain();
                ++_p;
                if (_p >= _end)
                    syntax();
                const char e = *_p++;
                switch (e) {
                case '"': _scratch += '"'; break;
                case '\\': _scratch += '\\'; break;
                case '/': _scratch += '/'; break;
                case 'b': _scratch += '\b'; break;
                case 'f': _scratch += '\f'; break;
                case 'n': _scratch += '\n'; break;
                case 'r': _scratch += '\r'; break;
                case 't': _scratch += '\t'; break;
                case 'u': appendCodePoint(); break;
                default: syntax();
                }
                continue;
            }
            if (c < 0x20)
                syntax();
            if (c >= 0x80)
                ascii = false;
            if (!plainFrom)
                plainFrom = _p;
            ++_p;
        }
        syntax();
    }

    unsigned int hex4()
    {
        if (remaining() < 4)
            syntax();
        unsigned int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = *_p++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                syntax();
        }
        return v;
    }

    void appendCodePoint()
    {
        unsigned int cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            syntax();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (remaining() < 2 || _p[0] != '\\' || _p[1] != 'u')
                syntax();
            _p += 2;
            const unsigned int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                syntax();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            _scratch += char(cp);
        } else if (cp < 0x800) {
            // Six bits go into each continuation byte and the rest into the lead byte: 0xE9
            // becomes 0xC3 0xA9.
            _scratch += char(0xC0 | (cp >> 6));
            _scratch += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            _scratch += char(0xE0 | (cp >> 12));
            _scratch += char(0x80 | ((cp >> 6) & 0x3F));
            _scratch += char(0x80 | (cp & 0x3F));
        } else {
            _scratch += char(0xF0 | (cp >> 18));
            _scratch += char(0x80 | ((cp >> 12) & 0x3F));
            _scratch += char(0x80 | ((cp >> 6) & 0x3F));
            _scratch += char(0x80 | (cp & 0x3F));
        }
    }

    const char* _begin;
    const char* _p;
    const char* _end;
    bool _mapped;
    std::atomic<unsigned long long>* _bytesRead;
    // Bytes already added to the shared counter. It does not go down when the cursor is moved
    // back.
    unsigned long long _reported = 0;
    const char* _dropFrom;
    const char* _nextMark;
    // Holds the decoded form of the last string that had escapes; views returned by string() and
    // key() may point into it.
    std::string _scratch;
    std::unique_ptr<simdjson::dom::parser> _dom;
};

// One attribute's values, by element index, typed once every element has been seen.
struct Column {
    // Which member is live is told by the Kind at the same index of the side. Texts are kept
    // outside, so that a value stays a few plain bytes that can be resized and copied cheaply.
    union Value {
        bool b;
        long long i;
        double d;
        std::size_t text; // index in texts
    };
    // Both vectors have the same length, which may be shorter than the element count when the last
    // elements lack the attribute.
    struct Side {
        std::vector<Value> values;
        std::vector<Kind> kinds; // None where the element has no value
    };
    Side sides[2]; // nodes, edges
    std::vector<std::string> texts;
    unsigned int seen = 0; // bit per Kind
    // Set when an integer does not fit an int; buildColumn() then does not make an integer
    // property of the column.
    bool outsideInt = false;

    static unsigned int bit(Kind k) { return 1u << unsigned(k); }

    // Records the kind and returns the place for the value. The reference holds until the next
    // call for the same side, which may reallocate. An element below the current size is either a
    // gap being filled or a key repeated in one object: then the later value replaces the earlier
    // one, while seen keeps the bits of both.
    Value& slot(bool isNode, unsigned int element, Kind k)
    {
        Side& side = sides[isNode ? 0 : 1];
        seen |= bit(k);
        if (element == side.kinds.size()) { // the usual case: every element has the attribute
            side.kinds.push_back(k);
            return side.values.emplace_back();
        }
        // Fills the gap of elements without the attribute: a first value at element 3 makes four
        // entries, of which 0 to 2 are None.
        if (element > side.kinds.size()) {
            side.values.resize(std::size_t(element) + 1);
            side.kinds.resize(std::size_t(element) + 1, Kind::None);
        }
        side.kinds[element] = k;
        return side.values[element];
    }

    // Reads one attribute value; null counts as absent.
    void read(Reader& r, bool isNode, unsigned int element)
    {
        switch (r.kind()) {
        case Kind::Null: r.null(); return;
        case Kind::Bool: slot(isNode, element, Kind::Bool).b = r.boolean(); return;
        case Kind::String: {
            const std::string_view s = r.string();
            // The index is taken before the text is added, so it names the entry about to be made.
            slot(isNode, element, Kind::String).text = texts.size();
            texts.emplace_back(s);
            return;
        }
        case Kind::Array:
        case Kind::Object: {
            const std::string text = r.minified();
            // Raw texts type as strings.
            slot(isNode, element, Kind::Array).text = texts.size();
            texts.push_back(text);
            return;
        }
        default: {
            long long i = 0;
            double d = 0;
            if (r.number(i, d) == Kind::Int) {
                slot(isNode, element, Kind::Int).i = i;
                outsideInt = outsideInt || i < INT_MIN || i > INT_MAX;
            } else {
                slot(isNode, element, Kind::Double).d = d;
            }
        }
        }
    }

    std::string text(Kind k, const Value& v) const
    {
        switch (k) {
        case Kind::Bool: return v.b ? "true" : "false";
        case Kind::Int: return text::formatInt(v.i);
        case Kind::Double: return text::formatDouble(v.d);
        case Kind::String:
        case Kind::Array: return texts[v.text];
        default: return std::string();
        }
    }
    // The text itself where there is one (moved out: each value is read once).
    std::string takeText(Kind k, Value& v)
    {
        if (k == Kind::String || k == Kind::Array)
            return std::move(texts[v.text]);
        return text(k, v);
    }

    void reserve(bool isNode, std::size_t count)
    {
        Side& side = sides[isNode ? 0 : 1];
        side.values.reserve(count);
        side.kinds.reserve(count);
    }

    template <typename F>
    void forEach(F&& f)
    {
        // Nodes come before links, each in rising index order, so a problem is reported for the
        // earliest offending element of the column.
        for (int s = 0; s < 2; ++s) {
            Side& side = sides[s];
            for (std::size_t k = 0; k < side.kinds.size(); ++k) {
                if (side.kinds[k] != Kind::None)
                    f(side.kinds[k], side.values[k], s == 0, unsigned(k));
            }
        }
    }
};

// Finds a column by attribute name, making it on first use. recent holds pointers into the map,
// which stay valid as it grows because std::map does not move its entries; a container that
// relocates its elements would break them.
struct ColumnSet {
    std::map<std::string, Column> columns;
    std::vector<std::pair<std::string, Column*>> recent; // elements repeat the same few keys

    Column& column(std::string_view key)
    {
        for (const auto& entry : recent) {
            if (entry.first == key)
                return *entry.second;
        }
        Column* c = &columns[std::string(key)];
        recent.emplace_back(std::string(key), c);
        return *c;
    }
};

// A node id as networkx writes it: an integer, a string, or anything else (its JSON text).
struct IdValue {
    bool isInt = false;
    long long i = 0;
    std::string key; // for non-integers: 's' + string or 'j' + JSON text
};

// The one-letter prefix keeps ids of different JSON types apart: the string "1.5" becomes s1.5 and
// the number 1.5 becomes j1.5, so both can occur in one document. Null and objects are refused;
// booleans and arrays go by their JSON text.
IdValue readId(Reader& r)
{
    IdValue id;
    switch (r.kind()) {
    case Kind::String: id.key = "s" + std::string(r.string()); return id;
    case Kind::Null: fail("a node id is null");
    case Kind::Object: fail("a node id is an object");
    case Kind::Double: {
        const char* start = r.pos();
        long long i;
        double d;
        if (r.number(i, d) == Kind::Int) {
            id.isInt = true;
            id.i = i;
            return id;
        }
        // number() has already passed the value, so the cursor goes back for minified() to read it
        // again as text.
        r.seek(start);
        break;
    }
    default: break;
    }
    id.key = "j" + r.minified();
    return id;
}

// The id as it would look in JSON, for messages: the prefix is dropped and strings are quoted.
std::string displayId(const IdValue& id)
{
    if (id.isInt)
        return text::formatInt(id.i);
    return id.key[0] == 's' ? jsonQuoted(std::string_view(id.key).substr(1)) : id.key.substr(1);
}

double readCoordinate(Reader& r, const char* what, unsigned int index)
{
    if (r.kind() != Kind::Double) {
        // The value is passed over before the complaint, so that malformed text raises SyntaxError
        // here rather than a LoadError about its type. The other type checks in the loader follow
        // the same pattern.
        r.skip();
        fail(std::string("the \"") + what + "\" of node " + std::to_string(index) + " is not a number");
    }
    long long i;
    double d;
    return r.number(i, d) == Kind::Int ? double(i) : d;
}

struct Loader {
    explicit Loader(Reader& reader) : r(reader) {}

    Reader& r;
    // Node k usually has the integer id k; maps are only built when it does not.
    bool identity = true;
    // Nodes with an id so far; while identity holds, the known ids are exactly 0 to count - 1.
    unsigned int count = 0;
    // Integer ids, and below them the prefixed keys of other ids, each mapped to the node's index
    // in the list. Both stay empty while identity holds.
    std::unordered_map<long long, unsigned int> ints;
    std::unordered_map<std::string, unsigned int> others;

    // xy and hasXY run in parallel by node index. They stay empty until a node has a coordinate,
    // and from then on get one entry per node.
    std::vector<Coord> xy;
    std::vector<unsigned char> hasXY;
    bool anyXY = false;
    ColumnSet columns;
    // Source and target as node indexes, already resolved; the position in this list is the link's
    // index, by which its attributes are stored too.
    std::vector<std::pair<unsigned int, unsigned int>> links;
    bool hasName = false;
    std::string name;
    std::string graphAttributes;
    bool hasGraphAttributes = false;
    // Position of the sub-graph list in the text, read once the graph exists; null when there is
    // none.
    const char* subgraphsAt = nullptr;
    bool directed = true;
    bool multigraph = false;

    unsigned int resolve(const IdValue& id) const
    {
        // UINT_MAX stands for an unknown id. While identity holds an integer needs just a range
        // test, and other ids are not found because that map is empty.
        if (id.isInt) {
            if (identity)
                return id.i >= 0 && id.i < (long long)count ? unsigned(id.i) : UINT_MAX;
            const auto it = ints.find(id.i);
            return it == ints.end() ? UINT_MAX : it->second;
        }
        const auto it = others.find(id.key);
        return it == others.end() ? UINT_MAX : it->second;
    }

    unsigned int readEnd(unsigned int link, const char* end)
    {
        // The quick path for plain small integers. When it does not give a known node, the cursor
        // returns to the start of the value and the general path decides, which also has the id at
        // hand for the message. The nodes must have been read by now, or count and the maps would
        // be incomplete.
        if (identity) {
            r.skipWs();
            const char* at = r.pos();
            const unsigned int n = r.smallIndex();
            if (n < count)
                return n;
            r.seek(at);
        }
        const IdValue id = readId(r);
        const unsigned int n = resolve(id);
        if (n == UINT_MAX)
            fail("link " + std::to_string(link) + " has the unknown node " + displayId(id) + " as its " + end);
        return n;
    }

    void addId(unsigned int index)
    {
        const IdValue id = readId(r);
        if (identity) {
            if (id.isInt && id.i == (long long)index) {
                ++count;
                return;
            }
            // The first id that differs from its index ends the shortcut, and the ids so far are
            // entered as they were implied. With 0, 1, 5 the map gets 0 and 1 here, then 5 for
            // node 2. Before that point no duplicate can occur, since each id equals its own
            // index.
            identity = false;
            ints.reserve(std::size_t(count) * 2 + 16);
            for (unsigned int k = 0; k < count; ++k)
                ints.emplace(k, k);
        }
        const bool inserted = id.isInt ? ints.emplace(id.i, index).second : others.emplace(id.key, index).second;
        if (!inserted)
            fail("two nodes have the id " + displayId(id));
        ++count;
    }

    // A guess at how many elements are left, from the bytes an element takes at least.
    std::size_t estimate(std::size_t bytesPerElement) const
    {
        // Used for reserving memory alone, so a wrong guess costs no correctness. With 2400 bytes
        // left and 24 per element it gives 116; the cap of 2^28 limits what a huge text can ask
        // for.
        return std::min<std::size_t>(r.remaining() / bytesPerElement + 16, std::size_t(1) << 28);
    }

    void readNodes()
    {
        if (r.kind() != Kind::Array) {
            r.skip();
            fail("\"nodes\" is not a list");
        }
        if (!r.open('[', ']'))
            return;
        unsigned int index = 0;
        do {
            if (r.kind() != Kind::Object) {
                r.skip();
                fail("node " + std::to_string(index) + " of the \"nodes\" list is not an object");
            }
            bool hasId = false;
            // A node with just one of "x" and "y" counts as placed and keeps 0 for the other.
            Coord c;
            bool here = false;
            if (r.open('{', '}')) {
                do {
                    const std::string_view key = r.key();
                    if (key == "id") {
                        // The second id is refused before addId() sees it, because that would
                        // raise count twice for one node and put it out of step with index.
                        if (hasId)
                            fail("node " + std::to_string(index) + " has two ids");
                        addId(index);
                        hasId = true;
                    } else if (key == "x") {
                        c.x = readCoordinate(r, "x", index);
                        here = true;
                    } else if (key == "y") {
                        c.y = readCoordinate(r, "y", index);
                        here = true;
                    } else {
                        Column& column = columns.column(key);
                        if (column.sides[0].kinds.empty())
                            column.reserve(true, std::max<std::size_t>(index, estimate(24)));
                        column.read(r, true, index);
                    }
                } while (r.next('}'));
            }
            if (!hasId)
                fail("node " + std::to_string(index) + " of the \"nodes\" list has no \"id\"");
            // The first coordinate found: earlier nodes get entries marked as having none. If it
            // is at node 3, both lists are brought to length 3, so the push below lands at index
            // 3.
            if (here && !anyXY) {
                const std::size_t guess = std::size_t(index) + estimate(24);
                xy.reserve(guess);
                hasXY.reserve(guess);
                xy.resize(index);
                hasXY.resize(index, 0);
                anyXY = true;
            }
            if (anyXY) {
                xy.push_back(c);
                hasXY.push_back(here);
            }
            ++index;
            r.checkpoint();
        } while (r.next(']'));
    }

    void readLinks(const char* name)
    {
        if (r.kind() != Kind::Array) {
            r.skip();
            fail(std::string("\"") + name + "\" is not a list");
        }
        if (!r.open('[', ']'))
            return;
        links.reserve(estimate(24));
        unsigned int index = 0;
        do {
            if (r.kind() != Kind::Object) {
                r.skip();
                fail("link " + std::to_string(index) + " is not an object");
            }
            // UINT_MAX marks an end not read yet, which the check after the object relies on. It
            // cannot clash with a real end, as readEnd() fails rather than return it.
            unsigned int source = UINT_MAX, target = UINT_MAX;
            if (r.open('{', '}')) {
                do {
                    // Passes white space so that keyIs() finds the cursor at the quote. The
                    // continue statements below jump to the loop's condition, so the comma or the
                    // closing brace is still consumed.
                    r.peek();
                    if (r.keyIs("source")) {
                        source = readEnd(index, "source");
                        continue;
                    }
                    if (r.keyIs("target")) {
                        target = readEnd(index, "target");
                        continue;
                    }
                    // Reached by other keys and also by "source" or "target" spelled with escapes,
                    // which keyIs() does not match; hence the second comparison.
                    const std::string_view key = r.key();
                    if (key == "source") {
                        source = readEnd(index, "source");
                    } else if (key == "target") {
                        target = readEnd(index, "target");
                    } else {
                        Column& column = columns.column(key);
                        if (column.sides[1].kinds.empty())
                            column.reserve(false, std::max<std::size_t>(index, estimate(24)));
                        column.read(r, false, index);
                    }
                } while (r.next('}'));
            }
            // An object may end without one or both ends; the message names the source first when
            // both are absent.
            if (source == UINT_MAX || target == UINT_MAX)
                fail("link " + std::to_string(index) + " has no \"" + (source == UINT_MAX ? "source" : "target") + "\"");
            links.emplace_back(source, target);
            ++index;
            r.checkpoint();
        } while (r.next(']'));
    }

    void readGraphAttributes()
    {
        if (r.kind() != Kind::Object) {
            r.skip();
            fail("\"graph\" is not an object");
        }
        hasGraphAttributes = true;
        // Rebuilds the object without the name, each value in its compact form. The result starts
        // and ends with a brace without outer white space, which graphToJson() needs to splice the
        // members into its own object.
        std::string rest = "{";
        if (r.open('{', '}')) {
            do {
                // Copied, because reading the value may overwrite the buffer the view points into.
                const std::string key(r.key());
                if (key == "name") {
                    if (r.kind() != Kind::String) {
                        r.skip();
                        fail("the graph's \"name\" is not a string");
                    }
                    name = std::string(r.string());
                    hasName = true;
                    continue;
                }
                if (rest.size() > 1)
                    rest += ',';
                text::appendJsonString(rest, key);
                rest += ':';
                rest += r.minified();
            } while (r.next('}'));
        }
        rest += '}';
        graphAttributes = rest.size() > 2 ? rest : std::string();
    }

    bool readFlag(const char* key)
    {
        if (r.kind() != Kind::Bool) {
            r.skip();
            fail(std::string("\"") + key + "\" is not true or false");
        }
        return r.boolean();
    }

    // The members are read in the order they come; the links wait for the nodes when they come
    // first, the sub-graphs for the graph. For each member the first occurrence counts.
    void readDocument()
    {
        if (r.kind() != Kind::Object) {
            r.skip();
            fail("the document is not a JSON object");
        }
        bool seenNodes = false, seenGraph = false, seenDirected = false, seenMultigraph = false;
        const char* linksAt = nullptr;
        const char* linksName = nullptr;
        bool linksDeferred = false;
        if (r.open('{', '}')) {
            do {
                const std::string_view key = r.key();
                if (key == "nodes" && !seenNodes) {
                    seenNodes = true;
                    readNodes();
                } else if ((key == "links" || key == "edges") && !(linksName && key == linksName)) {
                    // Points at a literal, since key does not outlive the next string read. A
                    // repeat of the same list name falls through to the last branch and is
                    // skipped, while the other name is an error.
                    const char* which = key == "links" ? "links" : "edges";
                    if (linksName)
                        fail("the document has both a \"links\" and an \"edges\" list");
                    linksName = which;
                    if (seenNodes) {
                        readLinks(which);
                    } else {
                        r.skipWs();
                        // The ends cannot be resolved before the nodes are known, so only the
                        // place is kept. The skip below still checks the syntax of the list.
                        linksAt = r.pos();
                        linksDeferred = true;
                        r.skip();
                    }
                } else if (key == "graph" && !seenGraph) {
                    seenGraph = true;
                    readGraphAttributes();
                } else if (key == "subgraphs" && !subgraphsAt) {
                    if (r.kind() != Kind::Array) {
                        r.skip();
                        fail("\"subgraphs\" is not a list");
                    }
                    // Sub-graphs need the finished graph, so build() comes back to this place.
                    // Skipping the list now also limits its nesting depth before buildSubgraphs()
                    // recurses into it.
                    subgraphsAt = r.pos();
                    r.skip();
                } else if (key == "directed" && !seenDirected) {
                    seenDirected = true;
                    directed = readFlag("directed");
                } else if (key == "multigraph" && !seenMultigraph) {
                    seenMultigraph = true;
                    multigraph = readFlag("multigraph");
                } else {
                    r.skip();
                }
            } while (r.next('}'));
        }
        // Checks for text after the document while the cursor is still at its end; the deferred
        // links move it back.
        if (!r.atEnd())
            syntax();
        if (!seenNodes)
            fail("the document has no \"nodes\" list");
        if (linksDeferred) {
            r.seek(linksAt);
            readLinks(linksName);
        }
        r.finish();
    }
};

// The conventional properties keep fixed types; the view and the scripts rely on them.
enum class Conventional { None, Color, Size, Label, Selection };

Conventional conventional(const std::string& name)
{
    if (name == "color")
        return Conventional::Color;
    if (name == "size")
        return Conventional::Size;
    if (name == "label")
        return Conventional::Label;
    if (name == "selection")
        return Conventional::Selection;
    return Conventional::None;
}

std::string where(bool isNode, unsigned int element)
{
    return std::string(isNode ? "node " : "link ") + std::to_string(element);
}

// Makes the property for one attribute and fills it. Conventional names have a fixed type and,
// apart from labels, refuse values of another kind; other names get the type that fits the kinds
// seen over nodes and links together.
void buildColumn(Graph* g, const std::string& name, Column& column)
{
    using V = Column::Value;
    switch (conventional(name)) {
    case Conventional::Color: {
        auto* p = g->getProperty<ColorProperty>(name);
        column.forEach([&](Kind k, V& v, bool isNode, unsigned int element) {
            // The kind is tested first, because v.text is an index into texts only for values kept
            // as text.
            Color color;
            if (k != Kind::String || !Color::fromString(column.texts[v.text], color))
                fail("the \"color\" of " + where(isNode, element) + " is " + jsonQuoted(column.text(k, v)) + ", not \"#rrggbb\"");
            PropertyFiller::set(p, isNode, element, std::move(color));
        });
        return;
    }
    case Conventional::Size: {
        auto* p = g->getProperty<DoubleProperty>(name);
        column.forEach([&](Kind k, V& v, bool isNode, unsigned int element) {
            if (k != Kind::Int && k != Kind::Double)
                fail("the \"size\" of " + where(isNode, element) + " is not a number");
            PropertyFiller::set(p, isNode, element, k == Kind::Int ? double(v.i) : v.d);
        });
        return;
    }
    case Conventional::Label: {
        auto* p = g->getProperty<StringProperty>(name);
        // A label takes a value of whatever kind as text, so a number 5 becomes "5".
        column.forEach([&](Kind k, V& v, bool isNode, unsigned int element) {
            PropertyFiller::set(p, isNode, element, column.takeText(k, v));
        });
        return;
    }
    case Conventional::Selection: {
        auto* p = g->getProperty<BooleanProperty>(name);
        column.forEach([&](Kind k, V& v, bool isNode, unsigned int element) {
            if (k != Kind::Bool)
                fail("the \"selection\" of " + where(isNode, element) + " is not true or false");
            PropertyFiller::set(p, isNode, element, bool(v.b));
        });
        return;
    }
    case Conventional::None: break;
    }

    // The bits decide: 1 and 2 make an integer property; 1 and 2.5 a double one; 3000000000 alone
    // also a double one, as it does not fit an int; true and 1 have no common type and become the
    // strings "true" and "1". Lists and objects end up as their JSON text.
    const unsigned int seen = column.seen;
    const unsigned int numbers = Column::bit(Kind::Int) | Column::bit(Kind::Double);
    if ((seen & ~Column::bit(Kind::Bool)) == 0) { // nulls alone too
        auto* p = g->getProperty<BooleanProperty>(name);
        column.forEach([&](Kind, V& v, bool isNode, unsigned int element) { PropertyFiller::set(p, isNode, element, bool(v.b)); });
    } else if (seen == Column::bit(Kind::Int) && !column.outsideInt) {
        auto* p = g->getProperty<IntegerProperty>(name);
        column.forEach([&](Kind, V& v, bool isNode, unsigned int element) { PropertyFiller::set(p, isNode, element, int(v.i)); });
    } else if (seen && (seen & ~numbers) == 0) {
        auto* p = g->getProperty<DoubleProperty>(name);
        column.forEach([&](Kind k, V& v, bool isNode, unsigned int element) {
            PropertyFiller::set(p, isNode, element, k == Kind::Int ? double(v.i) : v.d);
        });
    } else {
        auto* p = g->getProperty<StringProperty>(name);
        column.forEach([&](Kind k, V& v, bool isNode, unsigned int element) {
            PropertyFiller::set(p, isNode, element, column.takeText(k, v));
        });
    }
}

// The sub-graph list at the reader's position, read into parent.
void buildSubgraphs(Loader& loader, Graph* parent)
{
    Reader& r = loader.r;
    if (!r.open('[', ']'))
        return;
    do {
        if (r.kind() != Kind::Object) {
            r.skip();
            fail("a sub-graph is not an object");
        }
        // The members as found first, then read in a fixed order, so that the first problem
        // reported does not depend on their order in the file.
        const char* idAt = nullptr;
        const char* nameAt = nullptr;
        const char* nodesAt = nullptr;
        const char* childrenAt = nullptr;
        if (r.open('{', '}')) {
            do {
                const std::string_view key = r.key();
                r.skipWs();
                const char* at = r.pos();
                if (key == "id" && !idAt)
                    idAt = at;
                else if (key == "name" && !nameAt)
                    nameAt = at;
                else if (key == "nodes" && !nodesAt)
                    nodesAt = at;
                else if (key == "subgraphs" && !childrenAt)
                    childrenAt = at;
                r.skip();
            } while (r.next('}'));
        }
        // The reads below jump back into the object. The cursor returns here at the end of the
        // loop body, so that next() finds the comma or bracket behind the object.
        const char* after = r.pos();

        // 0 stands for no id in the file; ids that are given start at 1.
        unsigned int id = 0;
        if (idAt) {
            r.seek(idAt);
            long long v = 0;
            double d;
            // The kind must be tested first, as number() throws on a value that is not a number.
            // It has moved the cursor when the range test fails, hence the seek before the value
            // is quoted in the message.
            const bool isInt = r.kind() == Kind::Double && r.number(v, d) == Kind::Int;
            if (!isInt || v < 1 || v > INT_MAX) {
                r.seek(idAt);
                fail("a sub-graph id is " + r.minified() + ", not a positive integer");
            }
            id = unsigned(v);
            if (parent->getGraphInHierarchy(id))
                fail("two sub-graphs have the id " + std::to_string(id));
        }
        const std::string label = id ? "sub-graph " + std::to_string(id) : std::string("a sub-graph");
        std::string name;
        if (nameAt) {
            r.seek(nameAt);
            if (r.kind() != Kind::String)
                fail("the name of " + label + " is not a string");
            name = std::string(r.string());
        }
        std::vector<node> nodes;
        if (nodesAt) {
            r.seek(nodesAt);
            if (r.kind() != Kind::Array)
                fail("the \"nodes\" of " + label + " is not a list");
            if (r.open('[', ']')) {
                do {
                    const IdValue nid = readId(r);
                    const std::string display = displayId(nid);
                    const unsigned int k = loader.resolve(nid);
                    if (k == UINT_MAX)
                        fail(label + " names the unknown node " + display);
                    // resolve() gives an index in the "nodes" list, which is also the position in
                    // the root's nodes, since build() added them in one go to a new graph.
                    const node member = parent->getRoot()->nodes()[k];
                    // Nested sub-graphs may only draw on the nodes of the one around them, so the
                    // test is against parent, not the root.
                    if (!parent->isElement(member))
                        fail(label + " names the node " + display + ", which its parent graph does not hold");
                    nodes.push_back(member);
                } while (r.next(']'));
            }
        }
        if (childrenAt) {
            r.seek(childrenAt);
            if (r.kind() != Kind::Array)
                fail("the \"subgraphs\" of " + label + " is not a list");
        }
        // Made once its own members have been checked and before its children, which need it as
        // their parent. Should a child fail, the exception leads to the whole graph being deleted
        // in build().
        Graph* sub = parent->inducedSubGraph(nodes, name, id);
        if (childrenAt) {
            r.seek(childrenAt);
            buildSubgraphs(loader, sub);
        }
        r.seek(after);
    } while (r.next(']'));
}

Graph* build(Loader& loader)
{
    // Owned here until release() at the end, so a fail() from a column or a sub-graph frees the
    // partly built graph.
    std::unique_ptr<Graph> g(Graph::newGraph());
    Graph::Private* p = g->d_func();
    // Nodes and then links go in before the properties: PropertyFiller sizes its slots from them
    // and takes the index of a node or link as its element id.
    g->addNodes(loader.count);
    p->addEdgesBulk(loader.links);
    loader.links = {};
    RootData* r = p->rd.get();
    r->directed = loader.directed;
    r->multigraph = loader.multigraph;

    if (loader.anyXY) {
        auto* layout = g->getProperty<LayoutProperty>("position");
        for (std::size_t k = 0; k < loader.xy.size(); ++k) {
            // Nodes without coordinates are left to the layout's default value.
            if (loader.hasXY[k])
                PropertyFiller::set(layout, true, unsigned(k), Coord(loader.xy[k]));
        }
        loader.xy = {};
        loader.hasXY = {};
    }
    // Both nodes and links are covered, since they share one column per name. The name would
    // otherwise meet the layout property filled above.
    if (loader.columns.columns.count("position"))
        fail("the attribute \"position\" is reserved for the layout; nodes give it as \"x\" and \"y\"");

    // Ids other than 0, 1, 2... are kept so that saving writes them back.
    if (!loader.identity) {
        // Links may have an "id" attribute of their own, already in the edge side of this column;
        // node and link values are then typed together. The maps yield nodes in no particular
        // order, which slot() allows.
        Column& column = loader.columns.column("id");
        for (const auto& entry : loader.ints)
            column.slot(true, entry.second, Kind::Int).i = entry.first;
        for (const auto& entry : loader.others) {
            column.slot(true, entry.second, Kind::String).text = column.texts.size();
            column.texts.push_back(entry.first.substr(1)); // strings as they are, others as JSON
        }
        // read() keeps this flag for values from the text, but the ids were put in through slot(),
        // which does not.
        for (const auto& entry : loader.ints)
            column.outsideInt = column.outsideInt || entry.first < INT_MIN || entry.first > INT_MAX;
    }

    // Each column's reading goes as soon as its property is filled.
    for (auto& column : loader.columns.columns) {
        buildColumn(g.get(), column.first, column.second);
        column.second = Column();
    }

    if (loader.hasName)
        g->setName(loader.name);
    if (loader.hasGraphAttributes)
        r->graphAttributes = loader.graphAttributes;

    if (loader.subgraphsAt) {
        loader.r.seek(loader.subgraphsAt);
        buildSubgraphs(loader, g.get());
    }
    // One notice for the whole load, as the direct writes above gave none.
    p->changed();
    return g.release();
}

// " at line N" for a document that is not JSON, so that a file edited by hand can be mended;
// simdjson does not say where. Not asked of huge files.
std::string syntaxErrorLine(const char* data, std::size_t size)
{
    // Above 64 MiB no line is given; the limit also keeps size within the int that the cast below
    // needs.
    if (size > (std::size_t(64) << 20))
        return std::string();
    QJsonParseError error;
    // fromRawData() lets Qt parse the text in place without a copy. Qt may accept what simdjson
    // refused, and then no line is named.
    QJsonDocument::fromJson(QByteArray::fromRawData(data, int(size)), &error);
    if (error.error == QJsonParseError::NoError)
        return std::string();
    const std::size_t offset = std::min<std::size_t>(std::size_t(std::max(error.offset, 0)), size);
    return " at line " + std::to_string(std::count(data, data + offset, '\n') + 1);
}

// What is wrong with a text that is not JSON, in simdjson's words; empty when it is JSON.
std::string syntaxProblem(const char* data, std::size_t size)
{
    // Parses a padded copy of the whole text again. loadText() calls this only after a failure, so
    // a good load does not pay for it.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const simdjson::padded_string json(data, size);
    if (const auto code = parser.parse(json).get(root))
        return std::string("it is not valid JSON") + syntaxErrorLine(data, size) + " (" + simdjson::error_message(code) + ")";
    return std::string();
}

Graph* loadText(const char* data, std::size_t size, bool mapped, const std::string& origin, PluginProgress* progress,
                std::atomic<unsigned long long>* bytesRead)
{
    std::string reason;
    try {
        Reader reader(data, data + size, mapped, bytesRead);
        Loader loader(reader);
        loader.readDocument();
        return build(loader);
    } catch (const SyntaxError&) {
        // Reader knows that the text is wrong but not how to say it, so simdjson is asked; the
        // plain sentence serves when simdjson finds nothing to name.
        reason = syntaxProblem(data, size);
        if (reason.empty())
            reason = "it is not valid JSON";
    } catch (const LoadError& e) {
        // A text that is not JSON is reported as such, wherever the first problem of its content is.
        reason = syntaxProblem(data, size);
        if (reason.empty())
            reason = e.reason;
    } catch (const std::bad_alloc&) {
        reason = "there is not enough memory to load it";
    }
    // An empty origin means the text came from memory, and the message then names no file.
    if (progress)
        progress->setError(origin.empty() ? "Cannot load the graph: " + reason
                                          : "Cannot load the graph " + origin + ": " + reason);
    return nullptr;
}

Graph* loadFile(const std::string& path, PluginProgress* progress, std::atomic<unsigned long long>* bytesRead)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (progress)
            progress->setError("Cannot load the graph " + path + ": " + file.errorString().toStdString());
        return nullptr;
    }
    const qint64 size = std::max<qint64>(file.size(), 0);
    // Mapped, the text's pages are given back as they are read: a load holds little more
    // than the graph it makes.
    if (size > 0) {
        // An empty file, or one that cannot be mapped, goes on to the buffered read further down.
        const MappedFile mapped(file.handle(), std::size_t(size));
        if (mapped.isMapped()) {
            madvise(const_cast<char*>(mapped.data()), mapped.size(), MADV_SEQUENTIAL);
            Graph* g = loadText(mapped.data(), mapped.size(), true, path, progress, bytesRead);
            // Asked after the load and whatever its outcome, because a change in mid-read can
            // spoil a graph as well as cause a false syntax error. The message set below then
            // replaces the one from loadText(); deleting a null g does nothing.
            if (!mapped.changed())
                return g;
            // What was read is not the file any more, whatever it made.
            delete g;
            if (progress)
                progress->setError("Cannot load the graph " + path + ": it was changed while it was read");
            return nullptr;
        }
    }
    // The extra byte keeps the buffer from being empty. A file of size 0 goes through loadText()
    // like the others and is reported as not valid JSON.
    std::vector<char> buffer(std::size_t(size) + 1);
    const qint64 got = size > 0 ? file.read(buffer.data(), size) : 0;
    // A short read counts as a failure, so a cut-off text is not taken for the document.
    if (got != size) {
        if (progress)
            progress->setError("Cannot load the graph " + path + ": " + file.errorString().toStdString());
        return nullptr;
    }
    return loadText(buffer.data(), std::size_t(size), false, path, progress, bytesRead);
}

} // namespace

Graph* loadGraph(const std::string& path, PluginProgress* progress)
{
    return loadFile(path, progress, nullptr);
}

// Returns one entry per path, in the order of paths: a graph the caller owns, or null with the
// reason at the same index of errors. errors and bytesRead may both be null; the counter is added
// to from several threads while the loads run.
std::vector<Graph*> loadGraphs(const std::vector<std::string>& paths, std::vector<std::string>* errors,
                               std::atomic<unsigned long long>* bytesRead)
{
    std::vector<Graph*> graphs(paths.size(), nullptr);
    if (errors)
        errors->assign(paths.size(), std::string());
    // Largest first, so that the last ones to finish are the smallest. A load holds little
    // more than its graph, so files are read side by side whatever their size.
    std::vector<std::pair<qint64, std::size_t>> order;
    for (std::size_t i = 0; i < paths.size(); ++i)
        order.emplace_back(QFileInfo(QString::fromStdString(paths[i])).size(), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The shared position in order. Each thread takes the next file by raising it, so no file is
    // loaded twice and a thread that finishes early goes on with the rest.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k; (k = next++) < order.size();) {
            // The index in paths, not in the sorted order. Since no two threads get the same one,
            // the writes to graphs and errors need no lock.
            const std::size_t at = order[k].second;
            SimplePluginProgress progress;
            graphs[at] = loadFile(paths[at], &progress, bytesRead);
            if (errors && !graphs[at])
                (*errors)[at] = progress.getError();
        }
    };
    static constexpr std::size_t maxThreads = 4;
    // hardware_concurrency() may return 0, hence the inner max. Eight cores and three paths give
    // three threads; no paths give 0, and the loop below starts none.
    const std::size_t threads =
        std::min({std::size_t(std::max(1u, std::thread::hardware_concurrency())), maxThreads, paths.size()});
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(work);
    // The calling thread takes files as well, which is why the loop above starts one worker fewer
    // than threads.
    work();
    // The workers use local variables through references, so they must have ended before this
    // function returns.
    for (std::thread& worker : workers)
        worker.join();
#ifdef __GLIBC__
    // What the loads freed stays with the arenas of the threads that made it, out of reach of
    // the program's other threads: it goes back to the system.
    malloc_trim(0);
#endif
    return graphs;
}

// data is read during the call only, since what the graph keeps is copied, and it needs no
// terminating zero.
Graph* loadGraphFromData(const char* data, std::size_t size, PluginProgress* progress)
{
    return loadText(data, size, false, std::string(), progress, nullptr);
}

} // namespace kvo
