/*
 * Draws a one-line progress bar on an error stream while counting work that may come from several
 * threads. advance() adds to an atomic counter. At most once per REDRAW_SECONDS, the thread that
 * wins a try-lock redraws the line after a carriage return. finish() takes the same lock, marks
 * the meter finished and blanks the widest line drawn. line() builds the text from label, counts,
 * elapsed seconds and unit without touching the stream or clock, so it can be checked on its own.
 * readUnit picks cells for tables and bytes for any other view.
 */
#include "ProgressMeter.h"

#include "TextFormat.h"

#include <dravik/DataFrameView.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ostream>

namespace quenza::cli {

namespace {

// advance() stores now + 0.1 as the next draw time, so the line is redrawn at most ten times a
// second.
constexpr double REDRAW_SECONDS = 0.1;
// The bar is 14 characters; for example, a fraction of 0.5 fills 7 of them with '#'.
constexpr size_t BAR_WIDTH = 14;
// Labels longer than 16 bytes are cut to "..." and their last 13 bytes, so every label takes the
// same width.
constexpr size_t LABEL_WIDTH = 16;
// A line as wide as the terminal would wrap, and the carriage return would then redraw
// only its last part.
constexpr size_t LINE_WIDTH = 79;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Large amounts are shortened: 1500000 gives "1.5M", 25000 gives "25k", and 9999 stays "9999".
std::string count(double amount)
{
    if (amount >= 1e6) {
        return fmt::format("{:.1f}M", amount / 1e6);
    }
    if (amount >= 1e4) {
        return fmt::format("{:.0f}k", amount / 1e3);
    }
    return fmt::format("{:.0f}", amount);
}

// Used for the rate, where a single amount is shown rather than done/total.
std::string amountText(double amount, ProgressMeter::Unit unit)
{
    return unit == ProgressMeter::Unit::BYTES ? byteText(amount) : count(amount) + " cells";
}

/// "8.00 MiB/16.0 MiB", "25k/100k cells".
std::string progressText(double done, double total, ProgressMeter::Unit unit)
{
    return unit == ProgressMeter::Unit::BYTES ? byteText(done) + "/" + byteText(total)
                                              : count(done) + "/" + count(total) + " cells";
}

} // namespace

// Members initialise in declaration order, so m_clock is set before m_start reads it. m_nextDraw
// starts at m_start, so the first advance draws at once.
ProgressMeter::ProgressMeter(std::ostream& err, bool enabled, std::string label, uint64_t total, Unit unit, Clock clock)
    : m_err(err)
    , m_enabled(enabled)
    , m_label(printableText(label))
    , m_total(total)
    , m_unit(unit)
    , m_clock(clock ? std::move(clock) : Clock(&steadySeconds))
    , m_start(m_clock())
    , m_nextDraw(m_start)
{
}

// finish() returns early once it has run, so calling it here is harmless after an explicit
// finish().
ProgressMeter::~ProgressMeter()
{
    finish();
}

void ProgressMeter::advance(uint64_t count)
{
    // The count is taken even when drawing is disabled or finished. Relaxed order suffices because
    // the value only feeds the display.
    m_done.fetch_add(count, std::memory_order_relaxed);
    if (!m_enabled) {
        return;
    }
    const double now = m_clock();
    // This check needs no lock, so most calls between redraws never touch the mutex.
    if (now < m_nextDraw.load(std::memory_order_relaxed)) {
        return;
    }
    // Whoever holds the line draws; the others go back to work.
    std::unique_lock<std::mutex> lock(m_drawing, std::try_to_lock);
    // m_finished only changes under this mutex, so no line is drawn after finish() has erased it.
    if (lock.owns_lock() && !m_finished) {
        m_nextDraw.store(now + REDRAW_SECONDS, std::memory_order_relaxed);
        draw(now);
    }
}

void ProgressMeter::draw(double now)
{
    const std::string text = line(m_label, done(), m_total, now - m_start, m_unit);
    // Spaces cover what is left of a longer line drawn before.
    const size_t padding = m_drawnWidth > text.size() ? m_drawnWidth - text.size() : 0;
    m_err << '\r' << text << std::string(padding, ' ') << std::flush;
    // Keeping the widest width drawn lets finish() blank everything that was ever on the line.
    m_drawnWidth = std::max(m_drawnWidth, text.size());
}

void ProgressMeter::finish()
{
    // A blocking lock makes finish() wait for a draw already in progress instead of skipping the
    // erase.
    const std::lock_guard<std::mutex> lock(m_drawing);
    if (m_finished) {
        return;
    }
    m_finished = true;
    if (m_drawnWidth > 0) {
        // The second carriage return leaves the cursor at the start of the blank line for whatever
        // is printed next.
        m_err << '\r' << std::string(m_drawnWidth, ' ') << '\r' << std::flush;
    }
}

std::string ProgressMeter::line(const std::string& label, uint64_t done, uint64_t total, double seconds, Unit unit)
{
    // A writer may read some elements twice: the line never goes past the total.
    const uint64_t shown = total == 0 ? 0 : std::min(done, total);
    // A total of zero shows a full bar at 100%.
    const double fraction = total == 0 ? 1.0 : static_cast<double>(shown) / static_cast<double>(total);
    // Example: 25000 of 100000 gives 0.25; 0.25 x 14 = 3.5 is truncated to 3 '#', and the text
    // shows "25%".
    const auto filled = static_cast<size_t>(fraction * BAR_WIDTH);
    std::string bar(filled, '#');
    bar.resize(BAR_WIDTH, '.');

    std::string name = label;
    if (name.size() > LABEL_WIDTH) {
        // For a 20-byte label the cut starts at byte 7. UTF-8 continuation bytes are skipped so
        // that no character is split, leaving "..." and at most 13 bytes.
        size_t from = name.size() - (LABEL_WIDTH - 3);
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) {
            ++from;
        }
        name = "..." + name.substr(from);
    }
    std::string text = fmt::format("{:<{}} [{}] {:3.0f}% {}", name, LABEL_WIDTH, bar, fraction * 100,
                                   progressText(static_cast<double>(shown), static_cast<double>(total), unit));
    // Requiring both to be positive keeps the rate from being zero or infinite. Since shown never
    // exceeds total, total - shown cannot wrap.
    if (seconds > 0 && shown > 0) {
        const double rate = static_cast<double>(shown) / seconds;
        text += fmt::format(" {}/s {} left", amountText(rate, unit),
                            durationText(static_cast<double>(total - shown) / rate));
    }
    if (text.size() > LINE_WIDTH) {
        text.resize(LINE_WIDTH);
    }
    return text;
}

ProgressMeter::Unit readUnit(dravik::View& view)
{
    // The unit follows the dynamic type of the view: a DataFrameView counts cells.
    return dynamic_cast<dravik::DataFrameView*>(&view) ? ProgressMeter::Unit::CELLS : ProgressMeter::Unit::BYTES;
}

} // namespace quenza::cli
