/*
 * Turns free-form text into a numbered list of targets plus warnings, or only counts them. The
 * text is first normalised to valid UTF-8 with LF line ends, then the whole of it is scanned once
 * to choose between the plain layout and the one with descriptions and groups, and only then is it
 * split into tokens. Each token is stripped to its host part and tried as a CIDR block, an address
 * range and finally a host with an optional port. Parsing and counting share this one path, so
 * their totals and warnings agree. Lines are segmented into grapheme clusters, and spans borrow
 * that segmentation, so it must stay alive while they are in use.
 */
#include "hostdata/HostParser.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>
#include <utility>

namespace sl {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The settings never allow more; enforcing it here too keeps a /0 from exhausting memory when a
// caller builds ParseOptions by hand.
constexpr std::int64_t kMaxExpansion = 1048576;
// Measured in grapheme clusters after normalisation, not in bytes. The warning in Builder::append
// spells the number out, so the two must change together.
constexpr std::size_t kMaxEntryLength = 512;

// ---- UTF-8 -------------------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at i, or 0 when the bytes there are no valid sequence; in
// that case *bad is the length of the maximal ill-formed subpart (at least 1).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, std::size_t* bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t need = 0;
    // The lead byte can narrow the range allowed for the second byte; the later ones always use 80
    // to BF. This shuts out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
    // (F4). C0 and C1 could only start overlong forms, so they are no lead bytes at all.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t j = 1; j <= need; ++j) {
        const unsigned char min = j == 1 ? lo : 0x80;
        const unsigned char max = j == 1 ? hi : 0xBF;
        // On failure j is the number of bytes that were still acceptable. For E2 82 41 the lead
        // and 82 pass and 41 fails at j = 2, so *bad is 2 and the caller resumes at the 41 instead
        // of swallowing it.
        if (i + j >= s.size() || byte(i + j) < min || byte(i + j) > max) {
            *bad = j;
            return 0;
        }
    }
    return need + 1;
}

// Decodes the scalar at i and advances i; ill-formed bytes read as U+FFFD.
char32_t decodeAt(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). Every path moves i forward by at least one byte, which is what makes the
    // decoding loops end.
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8SequenceLength(s, i, &bad);
    if (len == 0) {
        i += bad;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte, then appends six bits per continuation byte: C3 A9
    // gives 3, then (3 << 6) | 0x29 = U+00E9.
    char32_t c = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t j = 1; j < len; ++j) {
        c = (c << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    }
    i += len;
    return c;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- Character classes -------------------------------------------------------------------------

UChar32 icuChar(char32_t c) {
    return static_cast<UChar32>(c);
}

// Beyond ASCII this takes in every space separator, such as the no-break space. It is used for
// trimming; splitting into words goes by isSpaceOrTabAt, which is narrower.
bool isBlankScalar(char32_t c) {
    if (c < 0x80) {
        return c == U' ' || c == U'\t';
    }
    return u_charType(icuChar(c)) == U_SPACE_SEPARATOR;
}

// Only LF splits the text into lines, so the other characters here, such as a form feed or U+2028,
// can still sit inside a line and are trimmed off the tokens.
bool isLineEndScalar(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlankOrLineEndScalar(char32_t c) {
    return isBlankScalar(c) || isLineEndScalar(c);
}

bool isCommaOrSemicolonScalar(char32_t c) {
    return c == U',' || c == U';';
}

bool isDecimalDigitScalar(char32_t c) {
    if (c < 0x80) {
        return c >= U'0' && c <= U'9';
    }
    return u_charType(icuChar(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Outside ASCII, letters, marks and numbers of any script pass, so "münchen.de" is accepted as
// written, with no conversion to an ASCII form.
bool isHostLabelScalar(char32_t c) {
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
               c == U'-' || c == U'_';
    }
    // u_charType returns the category number, and the ICU masks have one bit per category, so one
    // shift and one AND test all three groups together.
    const std::uint32_t mask = 1u << static_cast<unsigned>(u_charType(icuChar(c)));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ---- Grapheme clusters -------------------------------------------------------------------------

icu::BreakIterator* characterBreaker() {
    // A break iterator holds the text it is working on, so threads cannot share one. Creating it
    // once per thread also avoids the setup cost for each line. It is null when ICU cannot supply
    // one, and segment() then falls back.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            it.reset();
        }
        return it;
    }();
    return breaker.get();
}

// Cluster boundaries of one text as byte offsets. Pure ASCII needs no table: every byte is a
// cluster there (CR LF, the one exception, never reaches the parser's token steps).
class Graphemes {
public:
    explicit Graphemes(std::string_view s) : s_(s), ascii_(isAscii(s)) {
        if (!ascii_) {
            segment();
        }
    }
    Graphemes(const Graphemes&) = delete;
    Graphemes& operator=(const Graphemes&) = delete;

    std::string_view text() const { return s_; }
    // Accepts k from 0 to the size of the text inclusive; both ends count as boundaries.
    bool boundary(std::size_t k) const { return ascii_ || bnd_[k] != 0; }
    // True when the cluster starting at byte k is exactly the ASCII character c.
    bool isChar(std::size_t k, char c) const {
        // Requiring a boundary on both sides means that a colon followed by a combining mark is
        // not a colon here. Reading k + 1 is within bounds because the table has one entry more
        // than the text has bytes.
        return s_[k] == c && (ascii_ || (bnd_[k] != 0 && bnd_[k + 1] != 0));
    }
    // Needs k < text().size(). The boundary set at the end of the text stops the loop.
    std::size_t next(std::size_t k) const {
        if (ascii_) {
            return k + 1;
        }
        do {
            ++k;
        } while (bnd_[k] == 0);
        return k;
    }
    // Needs k > 0. The boundary at offset 0 stops the loop.
    std::size_t prev(std::size_t k) const {
        if (ascii_) {
            return k - 1;
        }
        do {
            --k;
        } while (bnd_[k] == 0);
        return k;
    }
    std::size_t count(std::size_t a, std::size_t b) const {
        if (ascii_) {
            return b - a;
        }
        // Counts the cluster starts in [a, b), which equals the number of clusters when both
        // offsets are boundaries.
        return static_cast<std::size_t>(std::count(bnd_.begin() + static_cast<std::ptrdiff_t>(a),
                                                   bnd_.begin() + static_cast<std::ptrdiff_t>(b), 1));
    }

private:
    void segment() {
        // The extra entry stands for the end of the text. It is set, like entry 0, before ICU is
        // asked, so both sentinels exist whichever way the rest is filled.
        bnd_.assign(s_.size() + 1, 0);
        bnd_[0] = 1;
        bnd_[s_.size()] = 1;
        icu::BreakIterator* it = characterBreaker();
        // ICU reports positions as 32-bit integers, so longer texts take the fallback.
        if (it != nullptr && s_.size() <= static_cast<std::size_t>(INT32_MAX)) {
            UErrorCode status = U_ZERO_ERROR;
            UText ut = UTEXT_INITIALIZER;
            utext_openUTF8(&ut, s_.data(), static_cast<std::int64_t>(s_.size()), &status);
            if (U_SUCCESS(status)) {
                it->setText(&ut, status);
            }
            if (U_SUCCESS(status)) {
                // The text was opened as UTF-8, so the positions are byte offsets and index the
                // table directly.
                for (std::int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
                    bnd_[static_cast<std::size_t>(p)] = 1;
                }
                utext_close(&ut);
                return;
            }
            utext_close(&ut);
        }
        // No break data: fall back to one cluster per scalar.
        for (std::size_t i = 0; i < s_.size();) {
            bnd_[i] = 1;
            decodeAt(s_, i);
        }
    }

    std::string_view s_;
    bool ascii_;
    std::vector<unsigned char> bnd_;
};

// A run of whole clusters [a, b) of one segmented text.
struct Span {
    // Not owned: the Graphemes object, and the text it views in turn, must outlive every Span made
    // from it.
    const Graphemes* g;
    std::size_t a;
    std::size_t b;

    std::string_view view() const { return g->text().substr(a, b - a); }
    bool empty() const { return a >= b; }
    std::size_t length() const { return g->count(a, b); }
    bool startsWith(char c) const { return a < b && g->isChar(a, c); }
    bool endsWith(char c) const { return a < b && g->isChar(b - 1, c); }
    // Takes absolute offsets into the segmented text, not offsets relative to this span.
    Span sub(std::size_t x, std::size_t y) const { return {g, x, y}; }
    // Needs a non-empty span, as prev() would otherwise step past its start.
    Span dropLast() const { return {g, a, g->prev(b)}; }

    std::size_t find(char c) const {
        const std::string_view s = g->text();
        for (std::size_t k = a; k < b; ++k) {
            // The plain byte comparison is a cheap filter before the boundary lookup. Bytes of
            // multi-byte sequences are all 0x80 or above, so they cannot match an ASCII character.
            if (s[k] == c && g->isChar(k, c)) {
                return k;
            }
        }
        return npos;
    }
    std::size_t rfind(char c) const {
        const std::string_view s = g->text();
        for (std::size_t k = b; k > a; --k) {
            if (s[k - 1] == c && g->isChar(k - 1, c)) {
                return k - 1;
            }
        }
        return npos;
    }
    bool contains(char c) const { return find(c) != npos; }

    std::size_t countChar(char c) const {
        std::size_t n = 0;
        const std::string_view s = g->text();
        for (std::size_t k = a; k < b; ++k) {
            if (s[k] == c && g->isChar(k, c)) {
                ++n;
            }
        }
        return n;
    }

    // A letter is a cluster whose first scalar is alphabetic.
    bool containsLetter() const {
        const std::string_view s = g->text();
        for (std::size_t k = a; k < b;) {
            // After a decoded scalar, k may stand inside the same cluster. Such bytes are passed
            // over, so a mark later in the cluster does not count as a letter.
            if (!g->boundary(k)) {
                ++k;
                continue;
            }
            std::size_t i = k;
            if (u_isUAlphabetic(icuChar(decodeAt(s, i)))) {
                return true;
            }
            k = i;
        }
        return false;
    }

    // The first n clusters are the ASCII text p, compared case-insensitively.
    bool hasPrefixIgnoringCase(std::string_view p) const {
        // Only the text is lower-cased, so p must already be lower case. This length test also
        // keeps the reads up to a + i + 1 within the span.
        if (b - a < p.size()) {
            return false;
        }
        const std::string_view s = g->text();
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (asciiLower(s[a + i]) != p[i] || !g->boundary(a + i) || !g->boundary(a + i + 1)) {
                return false;
            }
        }
        return true;
    }
};

Span whole(const Graphemes& g) {
    return {&g, 0, g.text().size()};
}

// Tests every scalar in [a, b); an empty range yields true.
template <typename Pred> bool clusterIs(const Graphemes& g, std::size_t a, std::size_t b, Pred pred) {
    const std::string_view s = g.text();
    for (std::size_t i = a; i < b;) {
        if (!pred(decodeAt(s, i))) {
            return false;
        }
    }
    return true;
}

// Drops whole clusters at both ends whose every scalar satisfies pred.
template <typename Pred> Span trimmed(Span s, Pred pred) {
    // Works on whole clusters, so a space carrying a combining mark is kept, and the result still
    // starts and ends on boundaries. If this loop uses up the span, the next one does nothing.
    while (!s.empty()) {
        const std::size_t e = s.g->next(s.a);
        if (!clusterIs(*s.g, s.a, e, pred)) {
            break;
        }
        s.a = e;
    }
    while (!s.empty()) {
        const std::size_t p = s.g->prev(s.b);
        if (!clusterIs(*s.g, p, s.b, pred)) {
            break;
        }
        s.b = p;
    }
    return s;
}

Span trimBlanks(Span s) {
    return trimmed(s, isBlankScalar);
}
Span trimBlanksAndLineEnds(Span s) {
    return trimmed(s, isBlankOrLineEndScalar);
}

// Words are split at these two characters only. A no-break space in the middle of a line therefore
// stays part of its word.
bool isSpaceOrTabAt(const Graphemes& g, std::size_t k) {
    return g.isChar(k, ' ') || g.isChar(k, '\t');
}

// ---- Numbers -----------------------------------------------------------------------------------

// An optional "+" or "-", then ASCII digits, within 64 bits.
std::optional<std::int64_t> signedInteger(std::string_view v) {
    std::size_t i = 0;
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        i = 1;
    }
    // Rejects both an empty string and a lone sign.
    if (i == v.size()) {
        return std::nullopt;
    }
    // The negative side reaches one further, to 2^63, so that the smallest 64-bit value can be
    // read.
    const std::uint64_t bound = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t value = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(v[i] - '0');
        // Checked before multiplying: value * 10 + digit stays within bound exactly when value is
        // at most (bound - digit) / 10, so the next line cannot overflow.
        if (value > (bound - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        // The magnitude 2^63 has no positive signed counterpart, so it is mapped to the minimum
        // directly instead of being negated.
        return value == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(value);
    }
    return static_cast<std::int64_t>(value);
}

// An optional "+", then ASCII digits, within 16 bits.
std::optional<std::uint16_t> unsigned16(std::string_view v) {
    std::size_t i = 0;
    if (!v.empty() && v[0] == '+') {
        i = 1;
    }
    if (i == v.size()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(v[i] - '0');
        // Testing after each digit keeps value at 65535 or less on entry to the next step, so the
        // 32-bit product cannot overflow however many digits follow.
        if (value > 0xFFFF) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

// Port 0 is refused along with anything that is not a 16-bit number.
std::optional<std::uint16_t> portNumber(std::string_view v) {
    const auto port = unsigned16(v);
    if (!port || *port == 0) {
        return std::nullopt;
    }
    return port;
}

// ---- Address tests -----------------------------------------------------------------------------

// Byte-level is exact here: any non-ASCII byte fails, and ASCII bytes are clusters of their own.
std::optional<std::uint32_t> ipv4Of(std::string_view v) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    const std::size_t n = v.size();
    while (true) {
        const std::size_t start = i;
        unsigned part = 0;
        while (i < n && v[i] >= '0' && v[i] <= '9') {
            // A fourth digit fails here, which also bounds part at 999. Leading zeros are allowed
            // and read as decimal, so "010" is 10.
            if (i - start == 3) {
                return std::nullopt;
            }
            part = part * 10 + static_cast<unsigned>(v[i] - '0');
            ++i;
        }
        // An empty part catches empty input, doubled dots and a trailing dot.
        if (i == start || part > 255) {
            return std::nullopt;
        }
        value = (value << 8) | part;
        ++parts;
        if (i == n) {
            break;
        }
        if (v[i] != '.' || parts == 4) {
            return std::nullopt;
        }
        ++i;
    }
    if (parts != 4) {
        return std::nullopt;
    }
    return value;
}

// Classifies by shape: after removing brackets and anything from '%' on, two colons are enough,
// and the digits are not checked. "[fe80::1%eth0]" is reduced to "fe80::1" and passes, while
// "host:80" has one colon and does not.
bool ipv6Literal(Span s) {
    if (s.startsWith('[')) {
        const std::size_t close = s.find(']');
        if (close != npos) {
            s = s.sub(s.a + 1, close);
        }
    }
    const std::size_t percent = s.find('%');
    if (percent != npos) {
        s = s.sub(s.a, percent);
    }
    std::size_t colons = 0;
    const std::string_view t = s.g->text();
    for (std::size_t k = s.a; k < s.b && colons < 2; ++k) {
        if (t[k] == ':' && s.g->isChar(k, ':')) {
            ++colons;
        }
    }
    return colons >= 2;
}

bool validLabel(Span label) {
    // The limit of 63 counts clusters, so an accented letter counts once however many bytes it
    // takes. An empty label, as between two dots, fails here.
    const std::size_t len = label.length();
    if (len < 1 || len > 63 || label.startsWith('-') || label.endsWith('-')) {
        return false;
    }
    const std::string_view s = label.g->text();
    for (std::size_t i = label.a; i < label.b;) {
        if (!isHostLabelScalar(decodeAt(s, i))) {
            return false;
        }
    }
    return true;
}

bool hostname(Span s) {
    // A final dot is dropped only from names that contain a letter. "example.com." passes, but
    // "10.0.0.1." keeps its dot and fails on the empty last label.
    if (s.endsWith('.') && s.containsLetter()) {
        s = s.dropLast();
    }
    const std::size_t len = s.length();
    if (len < 1 || len > 253) {
        return false;
    }
    std::size_t start = s.a;
    while (true) {
        const std::size_t dot = s.sub(start, s.b).find('.');
        const std::size_t end = dot == npos ? s.b : dot;
        if (!validLabel(s.sub(start, end))) {
            return false;
        }
        if (dot == npos) {
            return true;
        }
        start = dot + 1;
    }
}

bool isAddressOrHostname(Span host) {
    return ipv4Of(host.view()) || ipv6Literal(host) || hostname(host);
}

// ---- Token steps -------------------------------------------------------------------------------

struct HostAndPort {
    Span host;
    std::optional<std::uint16_t> port;
};

// Absent only for a bracketed token that is malformed, such as "[::1", "[]" or "[::1]x". Otherwise
// a host is returned that the caller still has to check.
std::optional<HostAndPort> splitHostAndPort(Span t) {
    if (t.startsWith('[')) {
        const std::size_t close = t.find(']');
        if (close == npos) {
            return std::nullopt;
        }
        // The brackets are left out of the host: "[::1]:443" gives "::1" and port 443.
        const Span host = t.sub(t.a + 1, close);
        if (host.empty()) {
            return std::nullopt;
        }
        const Span after = t.sub(close + 1, t.b);
        if (after.empty()) {
            return HostAndPort{host, std::nullopt};
        }
        if (after.startsWith(':')) {
            if (const auto port = portNumber(after.sub(after.a + 1, after.b).view())) {
                return HostAndPort{host, port};
            }
        }
        return std::nullopt;
    }
    // Must come before the search for a port, or the last group of "fe80::1" would be taken for
    // port 1.
    if (ipv6Literal(t)) {
        return HostAndPort{t, std::nullopt};
    }
    const std::size_t colon = t.rfind(':');
    if (colon != npos) {
        const Span before = t.sub(t.a, colon);
        if (!before.empty() && !before.contains(':')) {
            if (const auto port = portNumber(t.sub(colon + 1, t.b).view())) {
                return HostAndPort{before, port};
            }
        }
    }
    // An unusable port is left in the host on purpose: "web:99999" comes back whole and then fails
    // the host name test because of its colon.
    return HostAndPort{t, std::nullopt};
}

Span normalizeHostToken(Span t) {
    t = trimBlanksAndLineEnds(t);
    while (t.endsWith('/')) {
        t = t.dropLast();
    }
    // Moving the start forward is sound because the prefix test has confirmed a cluster boundary
    // after every character of the prefix.
    if (t.hasPrefixIgnoringCase("https://")) {
        t.a += 8;
    } else if (t.hasPrefixIgnoringCase("http://")) {
        t.a += 7;
    }
    while (t.endsWith('/')) {
        t = t.dropLast();
    }
    if (t.endsWith('.') && t.containsLetter()) {
        t = t.dropLast();
    }
    const std::size_t slash = t.find('/');
    // Bracketed tokens are left alone, so text after the bracket reaches the later steps and is
    // reported instead of silently cut off.
    if (slash == npos || t.startsWith('[')) {
        return t;
    }
    const Span before = t.sub(t.a, slash);
    const bool cidr = ipv4Of(before.view()) && signedInteger(t.sub(slash + 1, t.b).view());
    if (cidr || ipv6Literal(before)) {
        return t;
    }
    return before;
}

std::string formatIPv4(std::uint32_t value) {
    char buf[16];
    std::size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (value >> shift) & 0xFF;
        if (byte >= 100) {
            buf[n++] = static_cast<char>('0' + byte / 100);
        }
        if (byte >= 10) {
            // The middle digit is written even when it is zero, so 105 gives 1, 0 and 5.
            buf[n++] = static_cast<char>('0' + byte / 10 % 10);
        }
        buf[n++] = static_cast<char>('0' + byte % 10);
        if (shift > 0) {
            buf[n++] = '.';
        }
    }
    return std::string(buf, n);
}

// Result of the two expansions: an inclusive ascending run of addresses (possibly empty), or one
// warning. Kept numeric so a large block costs one formatted string per address and nothing more.
struct AddressExpansion {
    // When set, the other fields carry no meaning, so callers must test it first.
    std::optional<std::string> failure;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    // Needed because first and last are inclusive and so cannot express a run of no addresses.
    bool empty = false;
};

// Counts take the singular exactly when they are 1: "more than 1 address".
std::string limitMessage(std::string_view name, std::int64_t limit) {
    return "Skipped " + std::string(name) + " because it expands to more than " + std::to_string(limit) +
           (limit == 1 ? " address." : " addresses.");
}

AddressExpansion expandCIDR(std::uint32_t ip, std::int64_t prefix, const ParseOptions& options,
                            std::int64_t limit) {
    if (prefix < 0 || prefix > 32) {
        return {"CIDR prefix /" + std::to_string(prefix) + " is not valid."};
    }
    // 64 bits are needed because a /0 holds 2^32 addresses, one more than 32 bits can hold. The
    // prefix has been checked by now, so the shift is between 0 and 32.
    const std::uint64_t size = std::uint64_t{1} << (32 - prefix);
    // The limit applies to the whole block, before any address is skipped: a /24 needs a limit of
    // 256 even if only 254 addresses are produced. A limit of zero or less refuses even a /32.
    if (limit <= 0 || static_cast<std::uint64_t>(limit) < size) {
        return {limitMessage(formatIPv4(ip) + "/" + std::to_string(prefix), limit)};
    }
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
    const std::uint32_t base = ip & mask;
    std::uint64_t start = 0;
    std::uint64_t end = size - 1;
    // A /32 keeps its only address whatever the options say. For other prefixes size is at least
    // 2, so end cannot wrap below zero.
    if (prefix != 32) {
        if (options.skipFirstInCIDR) {
            start += 1;
        }
        if (options.skipLastInCIDR) {
            end -= 1;
        }
    }
    AddressExpansion result;
    // Happens for a /31 with both options set: start is 1 and end is 0.
    if (start > end) {
        result.empty = true;
        return result;
    }
    result.first = base + static_cast<std::uint32_t>(start);
    result.last = base + static_cast<std::uint32_t>(end);
    return result;
}

// 1 to 3 decimal digits of any script starting at byte i; the end, or npos.
std::size_t matchDigits(std::string_view v, std::size_t i) {
    // Digits of any script count here, while ipv4Of takes ASCII only. A range written in other
    // digits is thus recognised as a range and then reported as not understood.
    int count = 0;
    while (count < 3 && i < v.size()) {
        std::size_t j = i;
        if (!isDecimalDigitScalar(decodeAt(v, j))) {
            break;
        }
        i = j;
        ++count;
    }
    return count > 0 ? i : npos;
}

// \d{1,3}(?:\.\d{1,3}){3} starting at byte i; the end, or npos. The digit runs are followed by
// non-digits in every accepted form, so greedy matching without backtracking is exact.
std::size_t matchQuad(std::string_view v, std::size_t i) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= v.size() || v[i] != '.') {
                return npos;
            }
            ++i;
        }
        i = matchDigits(v, i);
        if (i == npos) {
            return npos;
        }
    }
    return i;
}

// Absent: the token is no range.
std::optional<AddressExpansion> expandRange(std::string_view token, std::int64_t limit) {
    const std::size_t leftEnd = matchQuad(token, 0);
    // The left side must be a complete quad with a hyphen right after it; otherwise the token goes
    // on to the host test.
    if (leftEnd == npos || leftEnd >= token.size() || token[leftEnd] != '-') {
        return std::nullopt;
    }
    const std::string notUnderstood = "Could not understand " + std::string(token) + ".";
    const std::string_view left = token.substr(0, leftEnd);
    const std::string_view right = token.substr(leftEnd + 1);
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (matchQuad(token, leftEnd + 1) == token.size()) {
        const auto low = ipv4Of(left);
        const auto high = ipv4Of(right);
        if (!low || !high) {
            return AddressExpansion{notUnderstood};
        }
        start = std::min(*low, *high);
        end = std::max(*low, *high);
    } else if (matchDigits(token, leftEnd + 1) == token.size()) {
        const auto low = ipv4Of(left);
        const auto last = unsigned16(right);
        if (!low || !last || *last > 255) {
            return AddressExpansion{notUnderstood};
        }
        start = *low;
        end = (*low & 0xFFFFFF00u) | *last;
        if (end < start) {
            return AddressExpansion{std::string(token) + " is not an ascending range."};
        }
    } else {
        return std::nullopt;
    }
    const std::uint64_t count = std::uint64_t{end} - start + 1;
    if (limit <= 0 || static_cast<std::uint64_t>(limit) < count) {
        return AddressExpansion{limitMessage(token, limit)};
    }
    AddressExpansion result;
    result.first = start;
    result.last = end;
    return result;
}

// ---- Building the result -----------------------------------------------------------------------

class Builder {
public:
    // Counting only: the targets are numbered but never made.
    explicit Builder(const ParseOptions& options, bool countOnly = false)
        : options_(options), limit_(std::min(options.expansionLimit, kMaxExpansion)), countOnly_(countOnly) {}

    // Sends one token through the tests in order and ends in added targets or one warning; a token
    // that is empty after normalisation gives neither. The order matters, because several forms
    // overlap.
    void append(Span token, std::string_view description, std::string_view group) {
        const Span t = normalizeHostToken(token);
        if (t.empty()) {
            return;
        }
        const std::string_view text = t.view();
        if (t.length() > kMaxEntryLength) {
            warn("Skipped an entry longer than 512 characters.");
        } else if (t.contains(':') && t.contains('/') && !t.startsWith('[')) {
            // Must precede the CIDR branch, which would otherwise report "2001:db8::/32" as not
            // understood.
            warn("IPv6 ranges are not expanded: " + std::string(text));
        } else if (const std::size_t slash = t.rfind('/'); slash != npos) {
            const auto ip = ipv4Of(t.sub(t.a, slash).view());
            const auto prefix = signedInteger(t.sub(slash + 1, t.b).view());
            if (!ip || !prefix) {
                warn(notUnderstood(text));
                return;
            }
            const AddressExpansion e = expandCIDR(*ip, *prefix, options_, limit_);
            if (e.failure) {
                warn(*e.failure);
            } else if (e.empty) {
                warn(std::string(text) +
                     " produced no addresses after skipping the network or broadcast address.");
            } else {
                addRange(e.first, e.last, description, group);
            }
        } else if (const auto range = expandRange(text, limit_)) {
            if (range->failure) {
                warn(*range->failure);
            } else {
                addRange(range->first, range->last, description, group);
            }
        } else {
            const auto split = splitHostAndPort(t);
            if (split && isAddressOrHostname(split->host)) {
                add(std::string(split->host.view()), split->port, description, group);
            } else {
                warn(notUnderstood(text));
            }
        }
    }

    // A line that is an IPv4 address and nothing else, as every step of append() would keep it.
    void appendAddress(std::string_view line, std::string_view group) {
        add(std::string(line), std::nullopt, {}, group);
    }

    void reserve(std::size_t n) {
        if (!countOnly_)
            result_.targets.reserve(n);
    }
    ParseResult take() { return std::move(result_); }
    std::int64_t counted() const { return counted_; }

private:
    static std::string notUnderstood(std::string_view text) {
        return "Could not understand " + std::string(text) + ".";
    }
    // Warnings are collected in counting mode too, so count() reports the same ones as parse().
    void warn(std::string text) { result_.warnings.push_back(std::move(text)); }

    void add(std::string host, std::optional<std::uint16_t> port, std::string_view description,
             std::string_view group) {
        // The counter takes the place of the target list in this mode. addRange has its own
        // shortcut, so a block is counted without formatting its addresses.
        if (countOnly_) {
            ++counted_;
            return;
        }
        auto& targets = result_.targets;
        // Numbers start at 1 and follow the order of the list. The size is read before the push,
        // so the first target gets 0 + 1.
        targets.push_back(ParsedTarget{std::move(host), port, pooled(lastDescription_, description),
                                       pooled(lastGroup_, group),
                                       static_cast<std::int64_t>(targets.size()) + 1});
    }

    // Entries in a row share their group (and a range its description): reuse the last pooled text
    // instead of looking it up again.
    static const SharedText& pooled(SharedText& last, std::string_view text) {
        // Descriptions and groups each have their own last text, so a change in one does not
        // disturb the reuse of the other.
        if (last != text)
            last = text;
        return last;
    }

    void addRange(std::uint32_t first, std::uint32_t last, std::string_view description,
                  std::string_view group) {
        auto& targets = result_.targets;
        const std::size_t count = static_cast<std::size_t>(std::uint64_t{last} - first + 1);
        if (countOnly_) {
            counted_ += static_cast<std::int64_t>(count);
            return;
        }
        // Reserving exactly what is needed would make a long series of small ranges reallocate
        // almost every time. Taking at least double the capacity keeps the growth geometric.
        if (targets.capacity() - targets.size() < count) {
            targets.reserve(std::max(targets.size() + count, targets.capacity() * 2));
        }
        for (std::uint64_t v = first; v <= last; ++v) {
            add(formatIPv4(static_cast<std::uint32_t>(v)), std::nullopt, description, group);
        }
    }

    // Held by reference, so the options must outlive the builder.
    const ParseOptions& options_;
    // Only the upper end is clamped. Zero or a negative limit passes through and makes both
    // expansions refuse every block, while single addresses are still accepted.
    std::int64_t limit_;
    bool countOnly_;
    std::int64_t counted_ = 0;
    ParseResult result_;
    SharedText lastDescription_;
    SharedText lastGroup_;
};

// Drops a leading byte-order mark, turns CR LF and lone CR into LF, and replaces ill-formed
// UTF-8 with U+FFFD so that every later step sees valid text.
std::string normalizedText(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (static_cast<unsigned char>(c) < 0x80) {
            // Copies a whole run of ASCII at once. The run stops at a CR so that the branch above
            // can turn it into a line end.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '\r' && static_cast<unsigned char>(text[j]) < 0x80) {
                ++j;
            }
            out.append(text.substr(i, j - i));
            i = j;
        } else {
            std::size_t bad = 0;
            const std::size_t len = utf8SequenceLength(text, i, &bad);
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                i += bad;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
        }
    }
    return out;
}

// Calls f(line) for every line of the normalised text.
template <typename F> void forEachLine(std::string_view text, F f) {
    std::size_t start = 0;
    // The comparison includes the end, so empty text gives one empty line and text ending in LF
    // gives a last empty one.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == npos) {
            end = text.size();
        }
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

// "^(?i)group\s*:" on a trimmed line: the byte offset just past the colon.
std::optional<std::size_t> groupHeaderEnd(std::string_view line) {
    static constexpr std::string_view word = "group";
    // At least one character must follow the word, since the colon is required.
    if (line.size() <= word.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (asciiLower(line[i]) != word[i]) {
            return std::nullopt;
        }
    }
    for (std::size_t i = word.size(); i < line.size();) {
        // decodeAt has already moved i past the scalar, so the return below gives the offset after
        // the colon: 7 for "Group : Lab". In "Groups: x" the "s" is no white space and ends the
        // search.
        const char32_t c = decodeAt(line, i);
        if (c == U':') {
            return i;
        }
        if (!u_isUWhiteSpace(icuChar(c))) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string groupName(const Graphemes& g, Span line, std::size_t end) {
    // The offset from groupHeaderEnd is relative to the trimmed line and must be shifted into the
    // segmented text.
    const std::size_t at = line.a + end;
    if (g.boundary(at)) {
        return std::string(trimBlanks(line.sub(at, line.b)).view());
    }
    // The colon shares its cluster with what follows: segment the rest on its own.
    const Graphemes rest(line.view().substr(end));
    return std::string(trimBlanks(whole(rest)).view());
}

// Splits s at runs of separator clusters and calls f(word) for each non-empty word.
template <typename IsSep, typename F> void forEachWord(Span s, IsSep isSep, F f) {
    // isSep may accept only offsets of one-byte clusters. That is why the next word can start at k
    // + 1 and every word begins and ends on a boundary.
    std::size_t start = s.a;
    for (std::size_t k = s.a; k < s.b; ++k) {
        if (isSep(k)) {
            if (k > start) {
                f(s.sub(start, k));
            }
            start = k + 1;
        }
    }
    if (s.b > start) {
        f(s.sub(start, s.b));
    }
}

bool usesDescriptions(std::string_view text, HostListFormat mode) {
    if (mode == HostListFormat::plain) {
        return false;
    }
    if (mode == HostListFormat::described) {
        return true;
    }
    bool found = false;
    forEachLine(text, [&](std::string_view lineText) {
        // A bare address is one word and no header: it says nothing either way.
        if (found || ipv4Of(lineText)) {
            return;
        }
        const Graphemes g(lineText);
        const Span line = trimBlanks(whole(g));
        if (line.empty() || line.startsWith('#')) {
            return;
        }
        if (groupHeaderEnd(line.view())) {
            found = true;
            return;
        }
        // The first word is the target in either layout, so it gives no evidence and is skipped.
        bool first = true;
        forEachWord(
            line, [&](std::size_t k) { return isSpaceOrTabAt(g, k); },
            [&](Span word) {
                if (first) {
                    first = false;
                    return;
                }
                if (found) {
                    return;
                }
                const Span t = normalizeHostToken(trimmed(word, isCommaOrSemicolonScalar));
                // Stray separators, comments and anything with a slash, such as a CIDR block, are
                // not taken as evidence of a description.
                if (t.empty() || t.startsWith('#') || t.contains('/')) {
                    return;
                }
                const auto split = splitHostAndPort(t);
                if (!split || !isAddressOrHostname(split->host)) {
                    found = true;
                }
            });
    });
    return found;
}

} // namespace

namespace HostParser {

namespace {
// The shared pass behind parse() and count(). The layout has to be known before the first line is
// handled, hence the separate scan of the text beforehand.
void build(std::string_view input, const ParseOptions& options, Builder& builder) {
    const std::string text = normalizedText(input);
    const bool described = usesDescriptions(text, options.format);
    // One target per line is the common case. Capped: a text of empty lines must not reserve
    // memory for targets it never yields; larger lists grow by doubling.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    builder.reserve(std::min<std::size_t>(lines, 65536));
    // Lives outside the line callback because a header applies to all lines up to the next header.
    // A header without a name sets it back to empty. In the plain layout it stays empty
    // throughout.
    std::string group;
    forEachLine(text, [&](std::string_view lineText) {
        // Long lists are mostly bare addresses: no blanks, no description, nothing to segment.
        if (ipv4Of(lineText)) {
            builder.appendAddress(lineText, group);
            return;
        }
        const Graphemes g(lineText);
        const Span line = trimBlanks(whole(g));
        if (line.empty() || line.startsWith('#')) {
            return;
        }
        if (!described) {
            forEachWord(
                line,
                [&](std::size_t k) { return isSpaceOrTabAt(g, k) || g.isChar(k, ',') || g.isChar(k, ';'); },
                [&](Span word) {
                    const Span w = trimBlanksAndLineEnds(word);
                    if (!w.empty() && !w.startsWith('#')) {
                        builder.append(w, {}, {});
                    }
                });
            return;
        }
        // A header line yields no target. It is tested only in the described layout and after
        // comment lines have been dropped.
        if (const auto end = groupHeaderEnd(line.view())) {
            group = groupName(g, line, *end);
            return;
        }
        std::size_t gap = line.a;
        while (gap < line.b && !isSpaceOrTabAt(g, gap)) {
            ++gap;
        }
        std::size_t rest = gap;
        while (rest < line.b && isSpaceOrTabAt(g, rest)) {
            ++rest;
        }
        builder.append(line.sub(line.a, gap), trimBlanks(line.sub(rest, line.b)).view(), group);
    });
}
} // namespace

ParseResult parse(std::string_view input, const ParseOptions& options) {
    Builder builder(options);
    build(input, options, builder);
    return builder.take();
}

// Runs the same pass with a builder that keeps no targets, so large blocks cost neither strings
// nor list entries. The limits on expansion still apply.
Count count(std::string_view input, const ParseOptions& options) {
    Builder builder(options, true);
    build(input, options, builder);
    return {builder.counted(), builder.take().warnings};
}

// Absent unless the whole text is a dotted quad; the first part is in the highest byte.
std::optional<std::uint32_t> ipv4Value(std::string_view text) {
    return ipv4Of(text);
}

// Accepts the bracketed form and a zone suffix as well, since it uses the same shape test as the
// parser.
bool isIPv6Literal(std::string_view text) {
    const Graphemes g(text);
    return ipv6Literal(whole(g));
}

bool isIPLiteral(std::string_view text) {
    return ipv4Value(text).has_value() || isIPv6Literal(text);
}

bool isHostname(std::string_view text) {
    const Graphemes g(text);
    return hostname(whole(g));
}

} // namespace HostParser
} // namespace sl
