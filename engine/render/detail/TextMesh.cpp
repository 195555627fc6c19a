#include "render/detail/TextMesh.h"

#include "geometry/Budget.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vistaro::render {

namespace {

struct Edge {
    double x0, y0, x1, y1; // y0 < y1
    int winding;
    double xAt(double y) const { return x0 + (x1 - x0) * (y - y0) / (y1 - y0); }
};

} // namespace

// Slab decomposition: between consecutive event heights (vertices and crossings) no two edges
// cross, so sorting the spanning edges by x and applying the fill rule gives trapezoids.
void triangulateOutline(const QPainterPath &path, std::vector<float> &xy)
{
    std::vector<Edge> edges;
    std::vector<double> ys;
    for (const QPolygonF &poly : path.toSubpathPolygons()) {
        const qsizetype n = poly.size();
        for (qsizetype i = 0; i < n; ++i) {
            QPointF a = poly[i], b = poly[(i + 1) % n];
            ys.push_back(a.y());
            if (a.y() == b.y()) continue;
            if (a.y() < b.y()) edges.push_back({a.x(), a.y(), b.x(), b.y(), 1});
            else edges.push_back({b.x(), b.y(), a.x(), a.y(), -1});
        }
    }
    if (edges.empty()) return;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const Edge &e = edges[i], &f = edges[j];
            double lo = std::max(e.y0, f.y0), hi = std::min(e.y1, f.y1);
            if (hi <= lo) continue;
            double d0 = e.xAt(lo) - f.xAt(lo), d1 = e.xAt(hi) - f.xAt(hi);
            if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) ys.push_back(lo + (hi - lo) * d0 / (d0 - d1));
        }
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    const bool winding = path.fillRule() == Qt::WindingFill;
    struct Crossing {
        double xm, xa, xb;
        int winding;
    };
    std::vector<Crossing> row;
    for (std::size_t s = 0; s + 1 < ys.size(); ++s) {
        const double ya = ys[s], yb = ys[s + 1];
        if (yb - ya < 1e-9) continue;
        const double ym = (ya + yb) * 0.5;
        row.clear();
        for (const Edge &e : edges)
            if (e.y0 <= ya && e.y1 >= yb) row.push_back({e.xAt(ym), e.xAt(ya), e.xAt(yb), e.winding});
        std::sort(row.begin(), row.end(), [](const Crossing &p, const Crossing &q) { return p.xm < q.xm; });
        int count = 0;
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            count += row[i].winding;
            const bool inside = winding ? count != 0 : (count & 1) != 0;
            if (!inside) continue;
            const Crossing &l = row[i], &r = row[i + 1];
            auto tri = [&](double ax, double ay, double bx, double by, double cx, double cy) {
                if (std::abs((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) < 1e-12) return;
                for (double v : {ax, ay, bx, by, cx, cy}) xy.push_back(float(v));
            };
            tri(l.xa, ya, r.xa, ya, r.xb, yb);
            tri(l.xa, ya, r.xb, yb, l.xb, yb);
        }
    }
}

namespace {

constexpr qreal kPixelSize = 64.0; // outline resolution; geometry is scaled to FontStyle.size

QFont fontFor(const FontStyleParams &fs)
{
    QFont font;
    bool chosen = false;
    for (const std::string &f : fs.family) {
        if (f == "SERIF") font = QFont(QStringLiteral("Serif")), font.setStyleHint(QFont::Serif);
        else if (f == "SANS") font = QFont(QStringLiteral("Sans")), font.setStyleHint(QFont::SansSerif);
        else if (f == "TYPEWRITER") font = QFont(QStringLiteral("Monospace")), font.setStyleHint(QFont::TypeWriter);
        else continue;
        chosen = true;
        break;
    }
    if (!chosen) {
        // Browser-specific names are allowed after the standard ones; try them as family names.
        if (!fs.family.empty() && !fs.family.front().empty()) font = QFont(QString::fromStdString(fs.family.front()));
        else font = QFont(QStringLiteral("Serif")), font.setStyleHint(QFont::Serif);
    }
    font.setPixelSize(int(kPixelSize));
    font.setBold(fs.style == "BOLD" || fs.style == "BOLDITALIC");
    font.setItalic(fs.style == "ITALIC" || fs.style == "BOLDITALIC");
    font.setKerning(true);
    return font;
}

struct PlacedGlyph {
    QRawFont font;
    quint32 index;
    QPointF position; // pen position in pixels, y down
};

struct Line {
    std::vector<PlacedGlyph> glyphs;
    qreal width = 0; // pixels
};

Line layoutLine(const QString &text, const QFont &font)
{
    Line line;
    if (text.isEmpty()) return line;
    QTextLayout layout(text, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine tl = layout.createLine();
    tl.setLineWidth(1e9);
    layout.endLayout();
    line.width = tl.naturalTextWidth();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const auto indexes = run.glyphIndexes();
        const auto positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i)
            line.glyphs.push_back({run.rawFont(), indexes[i], positions[i] - QPointF(0, tl.ascent())});
    }
    return line;
}

} // namespace

namespace {

// Fewest vertices one visible character's glyph takes (3 per triangle): Latin
// letters of the default fonts take 200 to 600.
constexpr std::size_t kLeastVerticesPerCharacter = 64;
// Output vertex (position, normal, texture coordinate, index) and its x y while placing.
constexpr std::size_t kBytesPerVertex = 36 + 8;
// Layout per UTF-8 byte: the string as UTF-16, the text layout's glyph arrays, the placed glyphs.
constexpr std::size_t kLayoutBytesPerByte = 256;

// Bytes charged to a budget until it goes out of scope.
class Charge {
public:
    explicit Charge(vrml::LoadBudget &budget) : budget_(budget) {}
    Charge(const Charge &) = delete;
    Charge &operator=(const Charge &) = delete;
    ~Charge() { budget_.release(bytes_); }
    bool add(std::size_t bytes)
    {
        if (!budget_.charge(bytes)) return false;
        bytes_ += bytes;
        return true;
    }
    void release(std::size_t bytes)
    {
        bytes = std::min(bytes, bytes_);
        budget_.release(bytes);
        bytes_ -= bytes;
    }

private:
    vrml::LoadBudget &budget_;
    std::size_t bytes_ = 0;
};

} // namespace

geometry::Mesh buildTextMesh(const TextInput &text, vrml::DiagnosticSink *warnings)
{
    geometry::Mesh mesh;
    mesh.solid = false;
    const FontStyleParams &fs = text.fontStyle;
    if (text.strings.empty() || !(fs.size > 0.0f)) return mesh;
    vrml::LoadBudget ownBudget;
    vrml::LoadBudget &budget = text.budget ? *text.budget : ownBudget;
    // Before anything is laid out, the layout and the fewest triangles the text can
    // take: text far over the budget costs nothing.
    std::size_t bytes = 0, visible = 0;
    for (const std::string &s : text.strings) {
        bytes += s.size();
        for (unsigned char c : s) visible += c > ' ';
    }
    // No overflow: the strings are in memory, and the factors are small.
    const std::size_t leastTriangles = visible * kLeastVerticesPerCharacter * kBytesPerVertex;
    Charge charge(budget);
    if (!charge.add(bytes * kLayoutBytesPerByte + leastTriangles)) {
        if (warnings)
            warnings->warning(
                geometry::overBudgetWarning(text.label, bytes * kLayoutBytesPerByte + leastTriangles, budget, true));
        return mesh;
    }
    const QFont font = fontFor(fs);
    const QFontMetricsF metrics(font);
    const qreal scale = qreal(fs.size) / kPixelSize;
    const qreal ascent = metrics.ascent() * scale, descent = metrics.descent() * scale;
    const qreal step = qreal(fs.size) * qreal(fs.spacing);
    const std::string major = fs.justify.empty() ? "BEGIN" : fs.justify[0];
    const std::string minor = fs.justify.size() > 1 ? fs.justify[1] : "FIRST";

    // Glyph outlines triangulated once each, in pixels with y up.
    std::map<std::pair<QString, quint32>, std::vector<float>> cache;
    auto glyphTriangles = [&](const PlacedGlyph &g) -> const std::vector<float> & {
        auto key = std::make_pair(g.font.familyName() + g.font.styleName(), g.index);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        QPainterPath p = g.font.pathForGlyph(g.index);
        QTransform flip(1, 0, 0, -1, 0, 0);
        std::vector<float> tris;
        QPainterPath flipped = flip.map(p);
        flipped.setFillRule(Qt::WindingFill); // TrueType/CFF outlines are non-zero filled
        triangulateOutline(flipped, tris);
        return cache.emplace(key, std::move(tris)).first->second;
    };

    // Each string: glyph origins in local units (y up) relative to the string's start, and
    // its extent along the major direction.
    struct Placed {
        std::vector<std::pair<const PlacedGlyph *, QPointF>> glyphs;
        qreal extent = 0;
    };
    std::vector<Line> lines;
    std::vector<Placed> placed(text.strings.size());
    lines.reserve(text.strings.size());
    for (std::size_t i = 0; i < text.strings.size(); ++i) {
        const QString s = QString::fromUtf8(text.strings[i].data(), qsizetype(text.strings[i].size()));
        if (fs.horizontal) {
            lines.push_back(layoutLine(s, font));
            const Line &l = lines.back();
            placed[i].extent = l.width * scale;
            for (const PlacedGlyph &g : l.glyphs) {
                qreal x = g.position.x() * scale;
                if (!fs.leftToRight) {
                    qreal adv = g.font.advancesForGlyphIndexes(QList<quint32>{g.index}).value(0).x() * scale;
                    x = -(x + adv);
                }
                placed[i].glyphs.emplace_back(&g, QPointF(x, -g.position.y() * scale));
            }
        } else {
            // Vertical: one character per em, down (topToBottom) or up the column.
            lines.push_back(Line{});
            Line &l = lines.back();
            qreal y = 0;
            const auto ucs = s.toUcs4();
            for (char32_t c : ucs) {
                Line one = layoutLine(QString::fromUcs4(&c, 1), font);
                for (PlacedGlyph g : one.glyphs) l.glyphs.push_back(g);
                y += 1;
            }
            placed[i].extent = y * fs.size;
            // Glyphs follow the characters in order for the scripts vertical text is used with.
            for (std::size_t k = 0; k < l.glyphs.size(); ++k) {
                qreal top = (fs.topToBottom ? -1.0 : 1.0) * qreal(k) * fs.size;
                qreal baseline = fs.topToBottom ? top - ascent : top + descent;
                placed[i].glyphs.emplace_back(&l.glyphs[k], QPointF(l.glyphs[k].position.x() * scale, baseline));
            }
        }
    }

    // length scales each string along the major direction; maxExtent then compresses all.
    std::vector<qreal> stretch(text.strings.size(), 1.0);
    qreal longest = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        float len = i < text.length.size() ? text.length[i] : 0.0f;
        if (len > 0.0f && placed[i].extent > 0) stretch[i] = qreal(len) / placed[i].extent;
        longest = std::max(longest, placed[i].extent * stretch[i]);
    }
    if (text.maxExtent > 0.0f && longest > qreal(text.maxExtent))
        for (qreal &s : stretch) s *= qreal(text.maxExtent) / longest;

    // Every glyph's triangles are known now: the exact size is checked before placing them.
    std::size_t vertices = 0;
    for (const Placed &p : placed)
        for (const auto &[g, pos] : p.glyphs) vertices += glyphTriangles(*g).size() / 2;
    charge.release(leastTriangles);
    if (!charge.add(vertices * kBytesPerVertex)) {
        if (warnings) warnings->warning(geometry::overBudgetWarning(text.label, vertices * kBytesPerVertex, budget));
        return mesh;
    }

    const qreal n = qreal(text.strings.size());
    QPointF origin; // where the first string starts; texture coordinates are relative to it
    std::vector<float> xy;
    xy.reserve(2 * vertices);
    geometry::Bounds &b = mesh.bounds;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const qreal extent = placed[i].extent * stretch[i];
        QPointF offset;
        if (fs.horizontal) {
            // Major axis x: BEGIN/FIRST put the string's start at x = 0.
            const qreal dir = fs.leftToRight ? 1.0 : -1.0;
            if (major == "MIDDLE") offset.setX(-dir * extent / 2);
            else if (major == "END") offset.setX(-dir * extent);
            const qreal lineY = (fs.topToBottom ? -1.0 : 1.0) * qreal(i) * step;
            // Minor axis y: FIRST = first baseline at 0; BEGIN/END = outer edges of the block.
            const qreal first = 0, last = (fs.topToBottom ? -1.0 : 1.0) * (n - 1) * step;
            const qreal top = std::max(first, last) + ascent, bottom = std::min(first, last) - descent;
            qreal shift = 0;
            if (minor == "BEGIN") shift = fs.topToBottom ? -top : -bottom;
            else if (minor == "MIDDLE") shift = -(top + bottom) / 2;
            else if (minor == "END") shift = fs.topToBottom ? -bottom : -top;
            offset.setY(lineY + shift);
        } else {
            const qreal dir = fs.topToBottom ? -1.0 : 1.0; // column progression along y
            if (major == "MIDDLE") offset.setY(-dir * extent / 2);
            else if (major == "END") offset.setY(-dir * extent);
            const qreal colX = (fs.leftToRight ? 1.0 : -1.0) * qreal(i) * step;
            const qreal first = 0, last = (fs.leftToRight ? 1.0 : -1.0) * (n - 1) * step;
            const qreal left = std::min(first, last), right = std::max(first, last) + qreal(fs.size);
            qreal shift = 0;
            if (minor == "MIDDLE") shift = -(left + right) / 2;
            else if (minor == "END") shift = fs.leftToRight ? -right : -left;
            offset.setX(colX + shift);
        }
        if (i == 0) origin = offset;
        for (const auto &[g, pos] : placed[i].glyphs) {
            const std::vector<float> &tris = glyphTriangles(*g);
            for (std::size_t k = 0; k + 1 < tris.size(); k += 2) {
                qreal lx = pos.x() + tris[k] * scale, ly = pos.y() + tris[k + 1] * scale;
                if (fs.horizontal) lx *= stretch[i];
                else ly *= stretch[i];
                xy.push_back(float(lx + offset.x()));
                xy.push_back(float(ly + offset.y()));
            }
        }
    }
    const std::size_t count = xy.size() / 2;
    mesh.positions.resize(count * 3);
    mesh.normals.resize(count * 3);
    mesh.texCoords.resize(count * 2);
    mesh.indices.resize(count);
    for (std::size_t v = 0; v < count; ++v) {
        const float x = xy[2 * v], y = xy[2 * v + 1];
        mesh.positions[3 * v] = x;
        mesh.positions[3 * v + 1] = y;
        mesh.positions[3 * v + 2] = 0.0f;
        mesh.normals[3 * v + 2] = 1.0f;
        mesh.texCoords[2 * v] = float((x - origin.x()) / fs.size);
        mesh.texCoords[2 * v + 1] = float((y - origin.y()) / fs.size);
        mesh.indices[v] = std::uint32_t(v);
        b.extend(x, y, 0.0f);
    }
    // The mesh stays charged; the layout and the placing go.
    charge.release(std::numeric_limits<std::size_t>::max());
    if (!budget.charge(mesh.bytes())) {
        if (warnings) warnings->warning(geometry::overBudgetWarning(text.label, mesh.bytes(), budget));
        return geometry::Mesh{};
    }
    return mesh;
}

} // namespace vistaro::render
