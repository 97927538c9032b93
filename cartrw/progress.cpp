#include "cartrw/progress.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace {

constexpr std::uint64_t kRedrawMs = 100;
constexpr int kBarWidth = 18;
constexpr std::uint64_t kMaxMinutesShown = 99;

}  // namespace

void format_size(char (&text)[32], std::uint64_t bytes) {
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes < 1024ULL * 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / 1073741824.0);
    }
}

void format_progress_line(char (&line)[192], std::uint64_t done, std::uint64_t total,
                          std::uint64_t elapsed_ms) {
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
    std::snprintf(line, sizeof line, "%10s / %-10s [%s] %12s  %s left", done_text, total_text, bar,
                  rate_text, left_text);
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
    char line[192];
    format_progress_line(line, done, progress.total, now - progress.started_ms);
    // Blanks over whatever a longer line drawn before left at the end.
    const int width = static_cast<int>(std::strlen(line));
    const int padded = width > progress.drawn_width ? width : progress.drawn_width;
    progress.drawn_width = width;
    char text[256];
    const int length = std::snprintf(text, sizeof text, "\r%-8s %-*s", progress.verb, padded, line);
    host_error_text(text, static_cast<std::size_t>(length));
}

void progress_end(Progress& progress) {
    if (progress.shown)
        host_error_text("\n", 1);
    progress.shown = false;
}
