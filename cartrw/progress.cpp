#include "cartrw/progress.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"

namespace {

constexpr std::uint64_t kRedrawMs = 100;
constexpr int kBarWidth = 18;
constexpr std::uint64_t kMaxMinutesShown = 99;
constexpr int kDefaultColumns = 80;  // when the width is not known
constexpr int kFewestColumns = 20;   // below this no line is drawn

}  // namespace

std::string format_progress_line(const char* verb, std::uint64_t done, std::uint64_t total,
                                 std::uint64_t elapsed_ms, int columns) {
    if (columns <= 0)
        columns = kDefaultColumns;
    if (columns < kFewestColumns)
        return "";
    done = done < total ? done : total;
    char done_text[32];
    char total_text[32];
    format_size(done_text, done);
    format_size(total_text, total);
    char bar[kBarWidth + 1];
    const int filled = total == 0 ? kBarWidth : static_cast<int>(done * kBarWidth / total);
    for (int i = 0; i < kBarWidth; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kBarWidth] = '\0';
    char rate_text[32] = "-";
    char left_text[32] = "--:--";
    if (elapsed_ms > 0 && done > 0) {
        const std::uint64_t rate = done * 1000 / elapsed_ms;
        format_size(rate_text, rate);
        std::strcat(rate_text, "/s");
        const std::uint64_t left_s = rate == 0 ? 0 : (total - done + rate - 1) / rate;
        if (left_s / 60 > kMaxMinutesShown) {
            std::snprintf(left_text, sizeof left_text, ">%u:00",
                          static_cast<unsigned>(kMaxMinutesShown));
        } else {
            std::snprintf(left_text, sizeof left_text, "%u:%02u",
                          static_cast<unsigned>(left_s / 60), static_cast<unsigned>(left_s % 60));
        }
    }
    // From the widest down: the bar goes first, then the rate, then the
    // padding, the verb and the time left; the bytes done stay to the last.
    char forms[6][192];
    std::snprintf(forms[0], sizeof forms[0], "%-8s %10s / %-10s [%s] %12s  %s left", verb,
                  done_text, total_text, bar, rate_text, left_text);
    std::snprintf(forms[1], sizeof forms[1], "%-8s %10s / %-10s %12s  %s left", verb, done_text,
                  total_text, rate_text, left_text);
    std::snprintf(forms[2], sizeof forms[2], "%-8s %10s / %-10s  %s left", verb, done_text,
                  total_text, left_text);
    std::snprintf(forms[3], sizeof forms[3], "%s %s/%s %s", verb, done_text, total_text, left_text);
    std::snprintf(forms[4], sizeof forms[4], "%s/%s %s", done_text, total_text, left_text);
    std::snprintf(forms[5], sizeof forms[5], "%s", done_text);
    // The last column stays free: writing it makes some terminals wrap.
    for (const char* form : forms) {
        if (static_cast<int>(std::strlen(form)) < columns)
            return form;
    }
    return forms[5];
}

void progress_begin(Progress& progress, const char* verb, std::uint64_t total) {
    progress = Progress{};
    progress.verb = verb;
    progress.total = total;
    progress.started_ms = host_clock_ms();
    progress.shown = false;
    if (total > kProgressThreshold && host_is_terminal(2)) {
        progress.shown = true;
        progress_update(progress, 0);
    }
}

void progress_update(Progress& progress, std::uint64_t done) {
    if (!progress.shown)
        return;
    const std::uint64_t now = host_clock_ms();
    if (done != 0 && done < progress.total && now - progress.drawn_ms < kRedrawMs)
        return;
    progress.drawn_ms = now;
    // The width is read at each redraw: the window may have been resized.
    const int columns = host_terminal_columns();
    const std::string line = format_progress_line(progress.verb, done, progress.total,
                                                  now - progress.started_ms, columns);
    if (line.empty())
        return;  // too narrow for any line: none is drawn
    // Blanks over whatever a longer line drawn before left at the end, but
    // never past the last column but one.
    const int width = static_cast<int>(line.size());
    int padded = width > progress.drawn_width ? width : progress.drawn_width;
    if (columns > 0 && padded > columns - 1)
        padded = width > columns - 1 ? width : columns - 1;
    progress.drawn_width = width;
    std::string text = "\r" + line;
    text.append(static_cast<std::size_t>(padded - width), ' ');
    host_error_text(text.data(), text.size());
    progress.drawn = true;
}

void progress_end(Progress& progress) {
    if (progress.shown && progress.drawn)
        host_error_text("\n", 1);
    progress.shown = false;
    progress.drawn = false;
}
