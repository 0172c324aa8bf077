// The rate-distortion curve as SVG (report.h's plotSvg): its axes at round
// values, its points labelled by quality without one label over another.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "ieeemath.h"
#include "report.h"
#include "text.h"

namespace {

// Round tick step for a range: 1, 2 or 5 times a power of ten, giving about
// five to ten ticks.
double tickStep(double range) {
    const double raw = range / 6;
    const double power = powerOfTen(decadeOf(raw));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

std::string svgNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string tickLabel(double v, double step) {
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-decimalLog(step) - 1e-9));
    return frenchFixed(v, decimals);
}

struct Box {
    double left, top, right, bottom;
    bool overlaps(const Box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
    Box grown(double m) const { return {left - m, top - m, right + m, bottom + m}; }
};

// A label's box: font-size 11, at most 0.7 em a character (DejaVu Sans:
// digits 0.64 em, '=' 0.84 em), 9 px above the baseline and 3 below.
constexpr double labelHeight = 12, labelAscent = 9;
double labelWidth(const std::string& text) { return 11 * 0.7 * static_cast<double>(text.size()); }

}  // namespace

std::string plotSvg(const std::vector<RunFigures>& all, const std::string& title, std::optional<int> marked,
                    bool logRate) {
    std::vector<const RunFigures*> points;
    for (const RunFigures& f : all)
        if (f.psnr >= 0) points.push_back(&f);  // an identical picture has no finite PSNR
    constexpr double W = 800, H = 520, left = 80, right = 30, top = 50, bottom = 70;
    constexpr double radius = 4;
    double xmin = 1e300, xmax = 0, ymin = 1e9, ymax = 0;
    for (const RunFigures* f : points) {
        xmin = std::min(xmin, f->bitsPerPixel());
        xmax = std::max(xmax, f->bitsPerPixel());
        ymin = std::min(ymin, f->psnr);
        ymax = std::max(ymax, f->psnr);
    }
    if (points.empty()) ymin = 0, ymax = 50, xmin = 0.1, xmax = 1;
    if (xmax <= 0) xmax = 1;
    if (ymax - ymin < 1) ymin -= 1, ymax += 1;
    // The rate axis from x0 to x1: from 0, or on a log axis from the decade
    // below the lowest rate to the one above the highest.
    const double xstep = tickStep(xmax), ystep = tickStep(ymax - ymin);
    const double x0 = logRate ? powerOfTen(decadeOf(xmin)) : 0;
    double x1 = logRate ? powerOfTen(static_cast<int>(std::ceil(decimalLog(xmax)))) : std::ceil(xmax * 1.05 / xstep) * xstep;
    if (x1 <= x0) x1 = x0 * 10;
    const double y0 = std::floor((ymin - 0.05 * (ymax - ymin)) / ystep) * ystep;
    const double y1 = std::ceil((ymax + 0.05 * (ymax - ymin)) / ystep) * ystep;
    auto px = [&](double x) {
        const double share = logRate ? decimalLog(x / x0) / decimalLog(x1 / x0) : x / x1;
        return left + share * (W - left - right);
    };
    auto py = [&](double y) { return H - bottom - (y - y0) / (y1 - y0) * (H - top - bottom); };

    // Rate ticks: every xstep, or on a log axis 1, 2 and 5 in each decade.
    std::vector<std::pair<double, std::string>> xticks;
    if (logRate) {
        for (double decade = x0; decade < x1 * 1.001; decade *= 10)
            for (double m : {1.0, 2.0, 5.0}) {
                const double v = m * decade;
                if (v > x1 * 1.001) break;
                const int decimals = std::max(0, static_cast<int>(-std::floor(decimalLog(decade) + 1e-9)));
                xticks.emplace_back(v, frenchFixed(v, decimals));
            }
    } else {
        for (double x = 0; x <= x1 + xstep / 2; x += xstep) xticks.emplace_back(x, tickLabel(x, xstep));
    }

    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << " " << H << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s << "<text x=\"" << W / 2 << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << xmlText(title)
      << "</text>\n";
    // Grid and ticks.
    s << "<g stroke=\"#d0d0d0\" stroke-width=\"1\">\n";
    for (const auto& [x, label] : xticks)
        s << "<line x1=\"" << svgNumber(px(x)) << "\" y1=\"" << top << "\" x2=\"" << svgNumber(px(x)) << "\" y2=\""
          << H - bottom << "\"/>\n";
    for (double y = y0; y <= y1 + ystep / 2; y += ystep)
        s << "<line x1=\"" << left << "\" y1=\"" << svgNumber(py(y)) << "\" x2=\"" << W - right << "\" y2=\""
          << svgNumber(py(y)) << "\"/>\n";
    s << "</g>\n<g stroke=\"black\" stroke-width=\"1.5\">\n"
      << "<line x1=\"" << left << "\" y1=\"" << H - bottom << "\" x2=\"" << W - right << "\" y2=\"" << H - bottom
      << "\"/>\n<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << H - bottom
      << "\"/>\n</g>\n<g>\n";
    for (const auto& [x, label] : xticks)
        s << "<line x1=\"" << svgNumber(px(x)) << "\" y1=\"" << H - bottom << "\" x2=\"" << svgNumber(px(x))
          << "\" y2=\"" << H - bottom + 6 << "\" stroke=\"black\"/><text x=\"" << svgNumber(px(x)) << "\" y=\""
          << H - bottom + 22 << "\" text-anchor=\"middle\">" << label << "</text>\n";
    for (double y = y0; y <= y1 + ystep / 2; y += ystep)
        s << "<line x1=\"" << left - 6 << "\" y1=\"" << svgNumber(py(y)) << "\" x2=\"" << left << "\" y2=\""
          << svgNumber(py(y)) << "\" stroke=\"black\"/><text x=\"" << left - 10 << "\" y=\"" << svgNumber(py(y) + 4)
          << "\" text-anchor=\"end\">" << tickLabel(y, ystep) << "</text>\n";
    s << "</g>\n<text x=\"" << (left + W - right) / 2 << "\" y=\"" << H - 20 << "\" text-anchor=\"middle\">débit (bits par pixel"
      << (logRate ? ", échelle logarithmique" : "") << ")</text>\n"
      << "<text transform=\"translate(22," << (top + H - bottom) / 2
      << ") rotate(-90)\" text-anchor=\"middle\">PSNR (dB)</text>\n";
    if (points.empty()) return s.str() + "</svg>\n";

    // The curve, its points (each with its figures as a tooltip) and their
    // qualities.
    std::vector<double> xs, ys;
    for (const RunFigures* f : points) {
        xs.push_back(px(f->bitsPerPixel()));
        ys.push_back(py(f->psnr));
    }
    s << "<polyline fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"2\" points=\"";
    for (std::size_t i = 0; i < points.size(); ++i) s << svgNumber(xs[i]) << "," << svgNumber(ys[i]) << " ";
    s << "\"/>\n<g fill=\"#1f4e9c\">\n";
    for (std::size_t i = 0; i < points.size(); ++i)
        s << "<circle cx=\"" << svgNumber(xs[i]) << "\" cy=\"" << svgNumber(ys[i]) << "\" r=\"" << radius
          << "\"><title>q=" << points[i]->quality.value_or(0) << "\u00a0: " << perPixel(points[i]->bitsPerPixel())
          << ", " << frenchFixed(points[i]->psnr, 2) << " dB</title></circle>\n";
    s << "</g>\n<g font-size=\"11\" fill=\"black\">\n";

    // Labels, in order of precedence: the first, the last and the marked
    // quality, then the others by quality.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i]->quality == marked) order.push_back(i);
    order.insert(order.begin(), {0, points.size() - 1});
    for (std::size_t i = 1; i + 1 < points.size(); ++i) order.push_back(i);
    std::vector<Box> dots, labels;
    for (std::size_t i = 0; i < points.size(); ++i)
        dots.push_back({xs[i] - radius, ys[i] - radius, xs[i] + radius, ys[i] + radius});
    const Box area{left, top, W - right, H - bottom};
    std::vector<bool> labelled(points.size(), false);
    const std::size_t kept = order.size() - (points.size() > 2 ? points.size() - 2 : 0);  // first, last, marked
    for (std::size_t n = 0; n < order.size(); ++n) {
        const std::size_t i = order[n];
        if (labelled[i]) continue;
        const std::string text = "q=" + std::to_string(points[i]->quality.value_or(0));
        const double w = labelWidth(text), h = labelHeight, x = xs[i], y = ys[i];
        // The labels that are always kept may stand farther off, joined to
        // their point by a thin line, when the points crowd.
        const std::vector<double> reaches = n < kept ? std::vector<double>{1, 2.5, 4, 6, 9} : std::vector<double>{1};
        for (double reach : reaches) {
            const double d = 6 * reach, dd = 4.5 * reach;
            // Up right, down right, right, up left, down left, left, above, below.
            const Box places[] = {
                {x + dd, y - dd - h, x + dd + w, y - dd}, {x + dd, y + dd, x + dd + w, y + dd + h},
                {x + d, y - h / 2, x + d + w, y + h / 2}, {x - dd - w, y - dd - h, x - dd, y - dd},
                {x - dd - w, y + dd, x - dd, y + dd + h}, {x - d - w, y - h / 2, x - d, y + h / 2},
                {x - w / 2, y - d - h, x + w / 2, y - d}, {x - w / 2, y + d, x + w / 2, y + d + h},
            };
            for (const Box& b : places) {
                if (b.left < area.left || b.right > area.right || b.top < area.top || b.bottom > area.bottom)
                    continue;
                // Clear of every other point by 5 px, so that its own point
                // is the nearest, and of every label drawn.
                bool clear = true;
                for (std::size_t k = 0; k < dots.size() && clear; ++k)
                    clear = !(k == i ? b.overlaps(dots[k]) : b.grown(5).overlaps(dots[k]));
                for (std::size_t k = 0; k < labels.size() && clear; ++k) clear = !b.grown(1).overlaps(labels[k]);
                if (!clear) continue;
                labels.push_back(b);
                labelled[i] = true;
                if (reach > 1)
                    s << "<line class=\"leader\" x1=\"" << svgNumber(x) << "\" y1=\"" << svgNumber(y) << "\" x2=\""
                      << svgNumber(std::clamp(x, b.left, b.right)) << "\" y2=\""
                      << svgNumber(std::clamp(y, b.top, b.bottom)) << "\" stroke=\"#808080\" stroke-width=\"0.8\"/>\n";
                s << "<text x=\"" << svgNumber(b.left) << "\" y=\"" << svgNumber(b.top + labelAscent) << "\">" << text
                  << "</text>\n";
                break;
            }
            if (labelled[i]) break;
        }
    }
    s << "</g>\n</svg>\n";
    return s.str();
}
