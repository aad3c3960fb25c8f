/*
 * Turns host records into a report as plain text, a ruled table, delimited lines, HTML or XML,
 * either returned as one string or streamed into a file. Each builder puts the head of the report
 * into a Sink, lets bodyTo add the rows, then adds any closing text and calls finish. Small
 * reports are built on the caller's thread; from 4096 rows, given more than one core, worker
 * threads format units of 512 rows and the caller's thread hands them on in order. Workers share
 * the rows, columns and options for reading, while each owns its cell writer, scratch record and
 * text buffers, so code added to a row writer must not change shared state.
 */
#include "hostdata/Exporter.h"

#include "hostdata/AtomicFile.h"
#include "hostdata/Brand.h"
#include "hostdata/LocalZone.h"
#include "hostdata/PathTokens.h"
#include "hostdata/TextUtil.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace sl {
namespace {

using Records = std::vector<HostRecord>;

// ---- aligned ----

// Counts user-perceived characters (extended grapheme clusters).
class GraphemeCounter {
public:
    // The root locale keeps the cluster rules, and so the column widths, independent of the user's
    // language settings. If ICU cannot make the iterator, iterator_ stays null and count() falls
    // back to code points for text that is not pure ASCII.
    GraphemeCounter() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            iterator_.reset();
    }

    // Tries the cheap ASCII scan first, then ICU, then a plain code point count when ICU fails, so
    // a width always comes back and a report is never lost over it. Not const in effect: the
    // iterator is repositioned on each ICU call, so one counter must not serve two threads at
    // once.
    std::size_t count(std::string_view text) {
        if (text.empty())
            return 0;
        if (const auto ascii = asciiClusters(text))
            return *ascii;
        UErrorCode status = U_ZERO_ERROR;
        UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status) || !iterator_) {
            utext_close(utext);
            return codePoints(text);
        }
        // The iterator reads the caller's bytes through the UText without a copy, so `text` has to
        // stay alive until the loop below has ended.
        iterator_->setText(utext, status);
        std::size_t clusters = 0;
        if (U_SUCCESS(status)) {
            // Every boundary after the first one closes a cluster. For "e" followed by the
            // combining accent U+0301, next() gives 3 and then DONE, so the count is 1 where
            // codePoints() would say 2.
            iterator_->first();
            while (iterator_->next() != icu::BreakIterator::DONE)
                ++clusters;
        } else {
            clusters = codePoints(text);
        }
        utext_close(utext);
        return clusters;
    }

private:
    // Most cells are ASCII, where every byte is a cluster except that CR LF is one.
    static std::optional<std::size_t> asciiClusters(std::string_view text) {
        // "a", CR, LF, "b" gives 3: CR is counted and the LF right after it is skipped. The first
        // byte from 0x80 up abandons the scan, because clusters can then span several bytes.
        std::size_t clusters = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                return std::nullopt;
            if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r'))
                ++clusters;
        }
        return clusters;
    }

    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so the two bytes
    // C3 A9 count once.
    static std::size_t codePoints(std::string_view text) {
        std::size_t n = 0;
        for (char c : text)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++n;
        return n;
    }

    // Null when ICU could not create it; count() checks this before use.
    std::unique_ptr<icu::BreakIterator> iterator_;
};

// ---- HTML and XML ----

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// the bytes there are ill-formed (overlong, a surrogate, past U+10FFFF, cut short).
std::size_t decodeUTF8(std::string_view text, char32_t& point) {
    // Reads byte 0 straight away, so `text` must not be empty. The cast matters where char is
    // signed: without it a lead byte would compare as a negative number.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        point = lead;
        // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so
        // the ranges below leave them out and they end in the final else, as do stray continuation
        // bytes.
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    // Each continuation byte adds six bits. For E2 82 AC, point starts as 2, becomes 2 * 64 + 2 =
    // 130, then 130 * 64 + 44 = 8364, which is U+20AC.
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (at(i) & 0x3F);
    }
    // `min` catches overlong forms that a valid lead byte still allows: E0 80 80 decodes to 0,
    // below 0x800. The upper bound catches F4 90 80 80, which decodes to 0x110000. On a return of
    // 0, `point` may hold a partial value and must not be used.
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// XML 1.0's Char production.
bool isXMLChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// One escaper for both markups: XML also escapes the apostrophe and replaces every character that
// XML 1.0 forbids (the controls other than tab, LF and CR, U+FFFE, U+FFFF, and ill-formed bytes),
// which cannot appear in a document at all, not even as references; they become U+FFFD so that a
// stray character in a description cannot make the whole report unreadable.
std::string escapeMarkup(std::string_view text, bool xml) {
    std::string out;
    out.reserve(text.size());
    // Looking at single bytes is enough to find the special characters: they are ASCII, and no
    // byte of a multi-byte UTF-8 sequence is below 0x80.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += xml ? "&apos;" : "'";
            break;
        default:
            // HTML output copies byte by byte, so multi-byte characters pass through whole and
            // ill-formed bytes are kept as they came.
            if (!xml) {
                out += c;
                break;
            }
            char32_t point = 0;
            const std::size_t length = decodeUTF8(text.substr(i), point);
            // The index moves on by one byte here, so a sequence cut short such as E2 82 becomes
            // two replacement characters, and decoding resumes at the very next byte.
            if (length == 0) {
                out += "\uFFFD"; // one per ill-formed byte
                break;
            }
            if (isXMLChar(point))
                out += text.substr(i, length);
            else
                out += "\uFFFD";
            // The loop's own ++i adds the last step: a three-byte character at index 4 sets i to
            // 6, and the next pass starts at 7.
            i += length - 1;
        }
    }
    return out;
}

} // namespace

std::string Exporter::escapeHTML(std::string_view text) {
    // The apostrophe is left alone in this form, so an attribute holding the result has to be
    // delimited by double quotes.
    return escapeMarkup(text, false);
}

namespace {

// Breaks off inside the title element. htmlTo has to append the escaped name, htmlStyle and the
// name again, in that order, for the tags to pair up.
constexpr std::string_view htmlHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>)";

// Closes the title that htmlHead left open and breaks off inside the h1 element, which htmlTo
// closes. The `failed` class styled here is the one htmlTo sets on status cells.
constexpr std::string_view htmlStyle = R"(</title>
<style>
body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; margin: 32px; color: #1d1d1f; }
table { border-collapse: collapse; width: 100%; margin-bottom: 28px; }
th, td { border: 1px solid #d2d2d7; padding: 6px 8px; text-align: left; font-size: 13px; }
th { background: #f5f5f7; }
td.failed { color: #b42318; font-weight: 600; }
footer { margin-top: 24px; color: #6e6e73; font-size: 12px; }
</style>
</head>
<body>
<h1>)";

} // namespace

std::string Exporter::internetTime(TimeStamp when) {
    // floor rounds towards the past, also before 1970: half a second before the epoch gives -1,
    // where a plain duration_cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    std::tm utc{};
    LocalZone::utcFields(seconds, utc);
    char buffer[40];
    // A four-digit year needs 20 characters, well inside the buffer. strftime returns 0 when the
    // result does not fit, which would make this an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, n);
}

// These names become the tags of the XML report, written by xmlTo without escaping, so each must
// be a valid XML name. They are spelled out here rather than derived from the column titles, so a
// change of title does not alter the document's structure.
std::string_view Exporter::elementName(ColumnID column) {
    switch (column) {
    case ColumnID::order:
        return "order";
    case ColumnID::group:
        return "group";
    case ColumnID::hostName:
        return "hostname";
    case ColumnID::ipAddress:
        return "ipaddress";
    case ColumnID::replyIP:
        return "replyipaddress";
    case ColumnID::description:
        return "description";
    case ColumnID::pingType:
        return "pingtype";
    case ColumnID::status:
        return "lastpingstatus";
    case ColumnID::succeeded:
        return "succeedcount";
    case ColumnID::failed:
        return "failedcount";
    case ColumnID::percentFailed:
        return "percentfailed";
    case ColumnID::totalSent:
        return "totalsentpings";
    case ColumnID::lastPingMs:
        return "lastpingtime";
    case ColumnID::average:
        return "averagepingtime";
    case ColumnID::minimum:
        return "minimumpingtime";
    case ColumnID::maximum:
        return "maximumpingtime";
    case ColumnID::ttl:
        return "lastpingttl";
    case ColumnID::lastSucceed:
        return "lastsucceedon";
    case ColumnID::lastFailed:
        return "lastfailedon";
    case ColumnID::consecutiveFailed:
        return "consecutivefailedcount";
    case ColumnID::maxConsecutiveFailed:
        return "maxconsecutivefailedcount";
    case ColumnID::maxConsecutiveFailedTime:
        return "maxconsecutivefailedtime";
    }
    // Reached only by a value that matches none of the cases above; it still gives a usable tag.
    return "column";
}

namespace {

// Where report text goes: into `out` as the whole report, or, with `put`, in pieces handed over
// whenever enough has gathered, so a large report never sits in memory whole.
class Sink {
public:
    // Keeps just the pointer, so the function must outlive the sink. With null, rowDone() and
    // finish() do nothing and the report stays in `out`.
    explicit Sink(const std::function<void(std::string_view)>* put = nullptr) : put_(put) {}
    // Builders append to this directly for the head and foot. In streaming mode it holds just the
    // text not yet handed over, so its size says nothing about the length of the report.
    std::string out;
    bool streaming() const { return put_ != nullptr; }
    // Called after a whole row, so in streaming mode `out` can exceed flushBytes by up to one row
    // before it is emptied.
    void rowDone() {
        if (put_ && out.size() >= flushBytes) {
            (*put_)(out);
            out.clear();
        }
    }
    // Streaming: `text` goes out as it is, after what has gathered; else it is appended.
    void pass(std::string_view text) {
        if (!put_) {
            out += text;
            return;
        }
        // Empties what has gathered first; otherwise the report's head, still in `out`, would land
        // after the first unit of rows.
        finish();
        (*put_)(text);
    }
    // Each builder has to call this last: while streaming, a tail shorter than flushBytes would
    // otherwise never reach the file. A second call is harmless because `out` is then empty.
    void finish() {
        if (put_ && !out.empty()) {
            (*put_)(out);
            out.clear();
        }
    }

private:
    static constexpr std::size_t flushBytes = std::size_t{1} << 16;
    const std::function<void(std::string_view)>* put_;
};

// Gives records held in memory the same size() and operator[] as SourceRows, so the builders are
// written once as templates. Holds a reference: the vector must outlive it, and copies are cheap.
struct RecordRows {
    const Records& records;
    std::size_t size() const { return records.size(); }
    const HostRecord& operator[](std::size_t i) const { return records[i]; }
};

// Rows made on demand. `scratch` is mutable so that the const operator[] can build into it, and
// the returned row lasts until the next call on the same object. Threads therefore work on copies:
// copying shares the source but gives each its own scratch.
struct SourceRows {
    const ExportRows& rows;
    mutable HostRecord scratch;
    std::size_t size() const { return rows.count; }
    const HostRecord& operator[](std::size_t i) const { return rows.at(i, scratch); }
};

// Text that no escaping changes is appended as it is; anything else goes through the escaper.
bool plainMarkup(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')
            return false;
    }
    return true;
}

void appendMarkup(std::string& out, std::string_view text, bool xml) {
    if (plainMarkup(text))
        out += text;
    else
        out += escapeMarkup(text, xml);
}

// ---- the rows of a report, on several threads ----

constexpr std::size_t unitRows = 512;          // rows one worker turns into text at a time
constexpr std::size_t parallelFromRows = 4096; // fewer rows are not worth the threads

// Gives the number of formatting threads, at least 1. With 12 cores, 4096 rows make 8 units and so
// 8 threads; 10000 rows make 20 units and so 12 threads. hardware_concurrency() may return 0 when
// it cannot tell, hence the lower bound of 1.
unsigned workerCount(std::size_t rows) {
    if (rows < parallelFromRows)
        return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t units = (rows + unitRows - 1) / unitRows;
    return static_cast<unsigned>(std::min<std::size_t>({cores, 16, units}));
}

// Runs work(worker) on `threads` threads (the caller's among them) and waits for all; the first
// exception goes out once every thread has ended.
template <typename Work> void onThreads(unsigned threads, Work&& work) {
    // Written under the lock while threads run, but read without it at the end, when join() has
    // already ordered those writes before the read.
    std::exception_ptr error;
    std::mutex lock;
    // An exception that left a std::thread's function would end the process, so each worker's is
    // caught here and kept for the caller.
    auto guarded = [&](unsigned worker) {
        try {
            work(worker);
        } catch (...) {
            std::lock_guard guard(lock);
            if (!error)
                error = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    // `threads` must be at least 1, as 0 would wrap around in this subtraction.
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i)
        helpers.emplace_back(guarded, i);
    guarded(0);
    for (auto& helper : helpers)
        helper.join();
    if (error)
        std::rethrow_exception(error);
}

// Hands the text of every row to the sink in row order. Rows are turned into text by `makeWriter()`
// objects, one per thread (each keeps its own cell writer and buffers), called as
// writer(out, record); large reports use several threads, a bounded number of row units ahead of
// the one being handed on.
template <typename Rows, typename MakeWriter>
void bodyTo(Sink& sink, const Rows& rows, MakeWriter makeWriter) {
    const std::size_t count = rows.size();
    const unsigned threads = workerCount(count);
    if (threads <= 1) {
        // The plain path: rows go straight into sink.out, and rowDone() decides after each whether
        // enough has gathered to flush.
        auto write = makeWriter();
        for (std::size_t i = 0; i < count; ++i) {
            write(sink.out, rows[i]);
            sink.rowDone();
        }
        return;
    }
    const std::size_t units = (count + unitRows - 1) / unitRows;
    // Units made ahead of the one being handed on: enough to keep every thread busy, few enough
    // to keep a streamed report's memory small.
    const std::size_t window = 2 * std::size_t{threads};
    // slots, ready, handedOn, producersWaiting and stop are guarded by `lock`; nextUnit is atomic
    // and stands outside it.
    std::vector<std::string> slots(window);
    std::vector<char> ready(window, 0);
    std::mutex lock;
    std::condition_variable unitReady; // the caller's thread waits for the next unit
    // A producer holding unit u waits on roomMade[u % window] until unit u - window is handed on:
    // each handing-on wakes only the producer it lets go on.
    std::vector<std::condition_variable> roomMade(window);
    // The number of units taken by the caller's thread so far, which is also the index of the unit
    // it needs next.
    std::size_t handedOn = 0;
    std::size_t producersWaiting = 0;
    bool stop = false;
    std::atomic<std::size_t> nextUnit{0};

    // A failed producer stops the others and the caller's thread; onThreads rethrows its error.
    auto stopAll = [&] {
        {
            // Set under the lock so that a thread that has just checked its wait condition, but is
            // not yet asleep, cannot miss the notification that follows.
            std::lock_guard guard(lock);
            stop = true;
        }
        unitReady.notify_all();
        for (auto& room : roomMade)
            room.notify_all();
    };
    auto producer = [&] {
        // A copy per producer, since SourceRows builds each record in its own scratch.
        Rows local = rows;
        auto write = makeWriter();
        std::string text;
        for (;;) {
            // Relaxed order is enough: the counter just has to give each unit to one producer, and
            // the finished text is published through the mutex.
            const std::size_t unit = nextUnit.fetch_add(1, std::memory_order_relaxed);
            if (unit >= units)
                return;
            {
                std::unique_lock guard(lock);
                // Below handedOn + window the slot's earlier text has been taken, so it may be
                // overwritten. Waiting happens before formatting, which bounds the number of
                // finished units in memory.
                if (!stop && unit >= handedOn + window) {
                    ++producersWaiting;
                    roomMade[unit % window].wait(guard, [&] { return stop || unit < handedOn + window; });
                    --producersWaiting;
                }
                if (stop)
                    return;
            }
            text.clear();
            // The last unit may be short: of 10000 rows, unit 19 covers rows 9728 to 9999.
            const std::size_t end = std::min(count, (unit + 1) * unitRows);
            for (std::size_t i = unit * unitRows; i < end; ++i)
                write(text, local[i]);
            bool next;
            {
                std::lock_guard guard(lock);
                // Swapping keeps the locked section short and gives this producer the slot's old
                // buffer to reuse. Its stale content is dropped by text.clear() on the next round.
                slots[unit % window].swap(text);
                ready[unit % window] = 1;
                // The caller's thread can be waiting only for unit handedOn, so other units need
                // no notification; it finds their ready flag set when it gets to them.
                next = unit == handedOn;
            }
            if (next)
                unitReady.notify_one();
        }
    };
    // One thread more than workerCount() gave: worker 0 is the caller's and formats nothing, it
    // only hands units on. Sink calls therefore stay on the caller's thread.
    onThreads(threads + 1, [&](unsigned worker) {
        if (worker > 0) {
            try {
                producer();
            } catch (...) {
                // Has to come before the rethrow: onThreads joins the other threads before it
                // reports the error, and without the stop they could wait for ever on a unit that
                // will not arrive.
                stopAll();
                throw;
            }
            return;
        }
        // The caller's thread hands the units on in order.
        try {
            std::string text;
            for (std::size_t unit = 0; unit < units; ++unit) {
                bool wake;
                {
                    std::unique_lock guard(lock);
                    unitReady.wait(guard, [&] { return stop || ready[unit % window] != 0; });
                    // Returns quietly, because the failing producer's exception is kept by
                    // onThreads and thrown from there.
                    if (stop)
                        return;
                    text.swap(slots[unit % window]);
                    ready[unit % window] = 0;
                    // Frees the slot for unit + window. The text is passed on after the lock is
                    // released, so slow file output does not hold up the producers.
                    handedOn = unit + 1;
                    // A producer raises the count under this same lock before it sleeps, so either
                    // it is counted here or it sees the new handedOn and does not wait.
                    wake = producersWaiting > 0;
                }
                if (wake)
                    roomMade[unit % window].notify_all();
                // Sizes the string once from the first unit, plus an eighth and 64 bytes of slack.
                // A first unit of 40000 bytes and 20 units reserve 45064 * 20 = 901280 bytes
                // beyond what is there, which avoids repeated regrowth.
                if (!sink.streaming() && unit == 0)
                    sink.out.reserve(sink.out.size() + (text.size() + text.size() / 8 + 64) * units);
                sink.pass(text);
            }
        } catch (...) {
            // The sink's put may throw, for instance when writing fails; the producers must then
            // be released too or the join would not end.
            stopAll();
            throw;
        }
    });
}

// Takes its columns from `columns`, not from options.columns; the options supply the heading
// switch and the display format.
template <typename Rows>
void delimitedTo(Sink& sink, const Rows& rows, const std::vector<ColumnID>& columns,
                 std::string_view separator, const ExportOptions& options) {
    std::string& out = sink.out;
    // Shared by the producer threads, which works because it captures nothing it changes. Each
    // field is appended before the next one is asked for, so fieldAt may return a view into a
    // buffer it reuses.
    auto writeLine = [&columns, separator](std::string& to, auto&& fieldAt) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                to += separator;
            TextUtil::appendDelimitedField(to, fieldAt(columns[i]), separator, true);
        }
        to += '\n';
    };
    if (options.includeHeader)
        writeLine(out, [](ColumnID column) { return title(column); });
    bodyTo(sink, rows, [&] {
        // `mutable` because the cell writer and `field` belong to the writer and are reused from
        // cell to cell.
        return [&writeLine, cells = CellWriter(options.format),
                field = std::string()](std::string& to, const HostRecord& record) mutable {
            writeLine(to, [&](ColumnID column) -> std::string_view {
                cells.write(record, column, field);
                return field;
            });
        };
    });
    if (!options.includeHeader && rows.size() == 0)
        out.push_back('\n'); // no heading and no records: the single final line feed
    sink.finish();
}

// Goes over the rows twice, first to measure and then to write, so a row source has to give the
// same cells both times. A cell that came out wider the second time would get no padding and push
// its line out of step.
template <typename Rows>
void alignedTo(Sink& sink, const Rows& rows, const ExportOptions& options, bool rules, TimeStamp now) {
    GraphemeCounter counter;
    const auto& columns = options.columns;
    // Titles count towards the widths even when the heading row is switched off.
    std::vector<std::size_t> widths;
    for (ColumnID column : columns)
        widths.push_back(counter.count(title(column)));

    // Widths first: every row's cells, split over the threads, each keeping its own maxima.
    const std::size_t count = rows.size();
    const unsigned threads = workerCount(count);
    // One set of maxima per worker, each starting from the title widths, so the measuring needs no
    // lock. They are merged after onThreads has joined the workers.
    std::vector<std::vector<std::size_t>> partial(threads, widths);
    std::atomic<std::size_t> nextUnit{0};
    onThreads(threads, [&](unsigned worker) {
        Rows local = rows;
        GraphemeCounter own;
        CellWriter cells(options.format);
        std::string field;
        std::vector<std::size_t>& mine = partial[worker];
        for (;;) {
            const std::size_t unit = nextUnit.fetch_add(1, std::memory_order_relaxed);
            // Also ends the pass at once when there are no rows, since 0 >= 0.
            if (unit * unitRows >= count)
                return;
            const std::size_t end = std::min(count, (unit + 1) * unitRows);
            for (std::size_t r = unit * unitRows; r < end; ++r) {
                const HostRecord& record = local[r];
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    cells.write(record, columns[i], field);
                    mine[i] = std::max(mine[i], own.count(field));
                }
            }
        }
    });
    for (const auto& mine : partial)
        for (std::size_t i = 0; i < widths.size(); ++i)
            widths[i] = std::max(widths[i], mine[i]);

    // The counter is a parameter because its iterator holds a position: the heading uses this
    // function's own and each row writer brings another.
    auto line = [&columns, &widths, rules](std::string& to, GraphemeCounter& lengths, auto&& fieldAt) {
        if (rules)
            to += "| ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                to += rules ? " | " : "  ";
            const std::string_view text = fieldAt(i);
            to += text;
            const std::size_t length = lengths.count(text);
            // Applies to the last column too, so lines of the form without rules can end in
            // spaces. A cell of 3 characters in a column of width 6 gets 3 of them.
            if (length < widths[i])
                to.append(widths[i] - length, ' ');
        }
        if (rules)
            to += " |";
        to += '\n';
    };

    std::string& out = sink.out;
    out += Brand::productLine;
    out += '\n';
    out += Brand::creditLine;
    out += "\nGenerated ";
    out += Exporter::internetTime(now);
    out += "\n\n";
    if (options.includeHeader) {
        line(out, counter, [&](std::size_t i) { return title(columns[i]); });
        // Built from the same pieces as a row, with dashes for spaces. For widths 4 and 6 both
        // come to 2 + 4 + 3 + 6 + 2 = 17 characters, so the bars line up.
        if (rules) {
            out += "|-";
            for (std::size_t i = 0; i < widths.size(); ++i) {
                if (i > 0)
                    out += "-+-";
                out.append(widths[i], '-');
            }
            out += "-|\n";
        }
    }
    bodyTo(sink, rows, [&] {
        return [&line, &columns, cells = CellWriter(options.format), lengths = GraphemeCounter(),
                field = std::string()](std::string& to, const HostRecord& record) mutable {
            line(to, lengths, [&](std::size_t i) -> std::string_view {
                cells.write(record, columns[i], field);
                return field;
            });
        };
    });
    sink.finish();
}

template <typename Rows>
void htmlTo(Sink& sink, const Rows& rows, const ExportOptions& options, bool vertical) {
    // Escaped once and used for the title, the heading and the footer.
    const std::string name = Exporter::escapeHTML(Brand::appName);
    std::string& out = sink.out;
    out += htmlHead;
    out += name;
    out += htmlStyle;
    out += name;
    out += "</h1>\n";

    const auto& columns = options.columns;
    if (vertical) {
        bodyTo(sink, rows, [&] {
            return [&columns, cells = CellWriter(options.format),
                    field = std::string()](std::string& to, const HostRecord& record) mutable {
                to += "<h2>";
                // The host name heads each table whether or not its column was chosen. `field` is
                // then reused for the cells, which is fine as its text has already been appended.
                cells.write(record, ColumnID::hostName, field);
                appendMarkup(to, field, false);
                to += "</h2><table>";
                for (ColumnID column : columns) {
                    to += "<tr><th>";
                    appendMarkup(to, title(column), false);
                    to += "</th><td>";
                    cells.write(record, column, field);
                    appendMarkup(to, field, false);
                    to += "</td></tr>";
                }
                to += "</table>";
            };
        });
    } else {
        // The heading row's own tags are written even without headings, leaving an empty row in
        // the table head.
        out += "<table><thead><tr>";
        if (options.includeHeader) {
            for (ColumnID column : columns) {
                out += "<th>";
                appendMarkup(out, title(column), false);
                out += "</th>";
            }
        }
        out += "</tr></thead><tbody>";
        bodyTo(sink, rows, [&] {
            return [&columns, cells = CellWriter(options.format),
                    field = std::string()](std::string& to, const HostRecord& record) mutable {
                to += "<tr>";
                for (ColumnID column : columns) {
                    // Decided from the record's status, not from the cell's text, so the marking
                    // does not depend on how the status is displayed.
                    const bool failed = column == ColumnID::status && record.lastStatus == ProbeStatus::down;
                    to += failed ? "<td class=\"failed\">" : "<td>";
                    cells.write(record, column, field);
                    appendMarkup(to, field, false);
                    to += "</td>";
                }
                to += "</tr>";
            };
        });
        out += "</tbody></table>";
    }

    out += "\n<footer>";
    out += name;
    out += ' ';
    out += Exporter::escapeHTML(Brand::version);
    out += " \u00B7 ";
    out += Exporter::escapeHTML(Brand::creditLine);
    out += "</footer>\n</body>\n</html>";
    sink.finish();
}

template <typename Rows>
void xmlTo(Sink& sink, const Rows& rows, const ExportOptions& options, TimeStamp now) {
    std::string& out = sink.out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sonarlattice>\n";
    // Escapes the value but not the name, so names have to be valid XML names already.
    auto element = [](std::string& to, std::string_view indent, std::string_view name,
                      std::string_view value) {
        to += indent;
        to += '<';
        to += name;
        to += '>';
        appendMarkup(to, value, true);
        to += "</";
        to += name;
        to += ">\n";
    };
    element(out, "  ", "application", Brand::appName);
    element(out, "  ", "version", Brand::version);
    element(out, "  ", "author", Brand::author);
    element(out, "  ", "website", Brand::website);
    element(out, "  ", "email", Brand::email);
    element(out, "  ", "generated", Exporter::internetTime(now));
    out += "  <hosts>\n";
    // Each column's opening and closing tags, written once.
    std::vector<std::pair<std::string, std::string>> tags;
    // Finished before bodyTo starts; from then on the threads only read the list. Entry i belongs
    // to options.columns[i], an order the row writer relies on.
    for (ColumnID column : options.columns) {
        const std::string_view tag = Exporter::elementName(column);
        tags.emplace_back("      <" + std::string(tag) + ">", "</" + std::string(tag) + ">\n");
    }
    bodyTo(sink, rows, [&] {
        return [&tags, &options, cells = CellWriter(options.format),
                field = std::string()](std::string& to, const HostRecord& record) mutable {
            to += "    <host>\n";
            for (std::size_t i = 0; i < options.columns.size(); ++i) {
                cells.write(record, options.columns[i], field);
                to += tags[i].first;
                appendMarkup(to, field, true);
                to += tags[i].second;
            }
            to += "    </host>\n";
        };
    });
    out += "  </hosts>\n</sonarlattice>";
    sink.finish();
}

// Joins the formats to their builders: text and tabular differ only in `rules`, tab and csv only
// in the separator, and the two HTML forms only in `vertical`.
template <typename Rows>
void reportTo(Sink& sink, const Rows& rows, ExportFormat format, const ExportOptions& options,
              TimeStamp now) {
    switch (format) {
    case ExportFormat::text:
        return alignedTo(sink, rows, options, false, now);
    case ExportFormat::tabular:
        return alignedTo(sink, rows, options, true, now);
    case ExportFormat::tab:
        return delimitedTo(sink, rows, options.columns, "\t", options);
    case ExportFormat::csv:
        return delimitedTo(sink, rows, options.columns, ",", options);
    case ExportFormat::html:
        return htmlTo(sink, rows, options, false);
    case ExportFormat::verticalHTML:
        return htmlTo(sink, rows, options, true);
    case ExportFormat::xml:
        return xmlTo(sink, rows, options, now);
    }
}

template <typename Rows>
void writeReport(const Rows& rows, ExportFormat format, std::string_view path, const ExportOptions& options,
                 TimeStamp now) {
    // The same `now` fills the path and is passed on to the report, so a time in the file name and
    // the "Generated" time inside agree.
    const std::string expanded = PathTokens::expand(path, now);
    if (expanded.empty())
        throw ExportError::emptyPath();
    const std::filesystem::path file(expanded);
    try {
        AtomicFile::requireFileName(file); // before any folder is made for it
    } catch (const FileError& error) {
        throw ExportError::unwritable(error.what());
    }
    const std::filesystem::path parent = file.parent_path();
    // A bare file name has no parent, and the root folder needs no making.
    if (!parent.empty() && parent != "/")
        AtomicFile::createFolders(parent); // its FileError goes out as it is
    try {
        AtomicFile::write(file, [&](const std::function<void(std::string_view)>& put) {
            // The sink lives inside the callback because it holds the address of `put`. An
            // exception from the row source passes out through AtomicFile::write.
            Sink sink(&put);
            reportTo(sink, rows, format, options, now);
        });
    } catch (const FileError& error) {
        throw ExportError::unwritable(error.what());
    }
}

} // namespace

std::string Exporter::delimited(const Records& records, const std::vector<ColumnID>& columns,
                                std::string_view separator, const ExportOptions& options) {
    Sink sink;
    delimitedTo(sink, RecordRows{records}, columns, separator, options);
    // The explicit move is needed: a member of a local object is not moved from automatically in a
    // return, and a large report would be copied.
    return std::move(sink.out);
}

std::string Exporter::aligned(const Records& records, const ExportOptions& options, bool rules,
                              TimeStamp now) {
    Sink sink;
    alignedTo(sink, RecordRows{records}, options, rules, now);
    return std::move(sink.out);
}

std::string Exporter::html(const Records& records, const ExportOptions& options, bool vertical) {
    Sink sink;
    htmlTo(sink, RecordRows{records}, options, vertical);
    return std::move(sink.out);
}

std::string Exporter::xml(const Records& records, const ExportOptions& options, TimeStamp now) {
    Sink sink;
    xmlTo(sink, RecordRows{records}, options, now);
    return std::move(sink.out);
}

// Uses the same reportTo as the file writer, so the string and the file hold the same text for the
// same arguments.
std::string Exporter::text(const Records& records, ExportFormat format, const ExportOptions& options,
                           TimeStamp now) {
    Sink sink;
    reportTo(sink, RecordRows{records}, format, options, now);
    return std::move(sink.out);
}

void Exporter::write(const Records& records, ExportFormat format, std::string_view path,
                     const ExportOptions& options, TimeStamp now) {
    writeReport(RecordRows{records}, format, path, options, now);
}

void Exporter::writeRows(const ExportRows& rows, ExportFormat format, std::string_view path,
                         const ExportOptions& options, TimeStamp now) {
    // The wrapper starts with an empty scratch record and lives until writeReport returns. It
    // keeps a reference to `rows`, whose `at` may be called from several threads once the report
    // is large enough.
    writeReport(SourceRows{rows, HostRecord()}, format, path, options, now);
}

} // namespace sl
