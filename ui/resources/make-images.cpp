// Draws the toolbar glyphs and the application icon. Not part of the build: run
// ./make-images.sh after changing this file and commit the images it writes.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

QImage blank(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

void save(const QImage &img, const QString &path)
{
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// ---- 16x16 toolbar glyphs (pixel coordinates; +0.5 centres a 1 px line on a pixel)

QImage pauseGlyph()
{
    QImage img = blank(16);
    QPainter p(&img);
    for (int x0 : {3, 9}) {
        p.fillRect(x0, 2, 4, 12, Qt::black);
        p.fillRect(x0 + 1, 3, 2, 10, QColor(0xe0, 0x18, 0x18));
        p.fillRect(x0 + 1, 3, 1, 10, QColor(0xff, 0x70, 0x60)); // lit left edge
    }
    return img;
}

QImage antialiasingGlyph()
{
    QImage img = blank(16);
    QPainter p(&img);
    // Aliased: explicit stairs, three pixels per step, rising to the right.
    for (int step = 0; step < 5; ++step)
        p.fillRect(1 + 3 * step, 7 - step, 3, 1, Qt::black);
    // The same slope drawn smooth, so coverage shows as shades of grey.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(1.5, 14.0), QPointF(14.5, 9.0));
    return img;
}

// One arrow of the reload circle: an arc band from a0 to a1 degrees (counter-clockwise
// in screen terms is negative here, Qt's angles run counter-clockwise) with a head at a1.
QPainterPath reloadArrow(double a0, double a1)
{
    const QPointF c(8, 8);
    const double ro = 6.4, ri = 4.2, rm = (ro + ri) / 2, head = 2.8;
    auto at = [&](double r, double deg) {
        const double t = deg * M_PI / 180.0;
        return QPointF(c.x() + r * std::cos(t), c.y() - r * std::sin(t));
    };
    QPainterPath path;
    path.moveTo(at(ro, a0));
    path.arcTo(QRectF(c.x() - ro, c.y() - ro, 2 * ro, 2 * ro), a0, a1 - a0);
    path.lineTo(at(rm + head, a1));
    // The tip points along the direction of travel.
    const double dir = a1 > a0 ? 1 : -1;
    path.lineTo(at(rm, a1 + dir * 50));
    path.lineTo(at(rm - head, a1));
    path.lineTo(at(ri, a1));
    path.arcTo(QRectF(c.x() - ri, c.y() - ri, 2 * ri, 2 * ri), a1, a0 - a1);
    path.closeSubpath();
    return path;
}

QImage reloadGlyph()
{
    QImage img = blank(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 16, 16);
    g.setColorAt(0, QColor(0x7c, 0xe0, 0x5c));
    g.setColorAt(1, QColor(0x1c, 0x96, 0x1c));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x0a, 0x50, 0x0a), 0.9));
    // Clockwise: each arrow runs from its tail to the gap before the other's tail.
    p.drawPath(reloadArrow(175, 65));
    p.drawPath(reloadArrow(355, 245));
    return img;
}

QImage wireframeGlyph()
{
    QImage img = blank(16);
    QPainter p(&img);
    const QPointF apex(8.5, 2.5), left(2.5, 11.5), right(13.5, 10.5), front(9.5, 13.5);
    const QLineF edges[] = {{apex, left}, {apex, right}, {apex, front},
                            {left, front}, {front, right}, {left, right}};
    p.setRenderHint(QPainter::Antialiasing);
    // A dark rim keeps thin yellow lines visible on light toolbars.
    p.setPen(QPen(QColor(0x60, 0x48, 0x00, 0xc0), 2.4, Qt::SolidLine, Qt::RoundCap));
    for (const QLineF &e : edges)
        p.drawLine(e);
    p.setPen(QPen(QColor(0xff, 0xe0, 0x10), 1.25, Qt::SolidLine, Qt::RoundCap));
    for (const QLineF &e : edges)
        p.drawLine(e);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor blue(0x10, 0x30, 0xf0);
    for (QPointF v : {apex, left, right, front}) {
        const int x = int(v.x()), y = int(v.y());
        p.fillRect(x - 1, y, 3, 1, blue);
        p.fillRect(x, y - 1, 1, 3, blue);
    }
    return img;
}

// ---- Application icon: a gridded globe with a shaded cube in front, on a 256 grid.
// Everything is drawn from one list of shapes so the SVG and the PNGs agree.

struct Shape {
    enum Kind { Circle, Ellipse, Line, Polygon } kind;
    std::vector<QPointF> pts; // Circle/Ellipse: centre, radii; Line: two ends; Polygon: corners
    QColor fill;              // invalid: none
    bool globeGradient = false;
    QColor stroke;            // invalid: none
    double width = 0;
    bool clipToGlobe = false;
};

const QPointF globeC(112, 116);
const double globeR = 100;

std::vector<Shape> iconShapes()
{
    std::vector<Shape> s;
    const QColor grid(255, 255, 255, 120), rim(0x0b, 0x26, 0x58);
    s.push_back({Shape::Circle, {globeC, {globeR, globeR}}, {}, true, {}, 0});
    for (double k : {0.5, 0.866}) // meridians at 30 and 60 degrees
        s.push_back({Shape::Ellipse, {globeC, {globeR * k, globeR}}, {}, false, grid, 5, true});
    s.push_back({Shape::Line, {{globeC.x(), globeC.y() - globeR}, {globeC.x(), globeC.y() + globeR}}, {}, false, grid, 5, true});
    for (double k : {-0.5, 0.0, 0.5}) { // parallels at -30, 0, 30 degrees
        const double y = globeC.y() + globeR * k, half = globeR * std::sqrt(1 - k * k);
        s.push_back({Shape::Line, {{globeC.x() - half, y}, {globeC.x() + half, y}}, {}, false, grid, 5, true});
    }
    s.push_back({Shape::Circle, {globeC, {globeR, globeR}}, {}, false, rim, 8});

    // Cube seen from above-front, corners of the top face t0..t3 and the drop h.
    const double cx = 182, cy = 162, w = 52, d = 29, h = 56;
    const QPointF t0(cx, cy - d), t1(cx + w, cy), t2(cx, cy + d), t3(cx - w, cy);
    const QPointF b1(t1.x(), t1.y() + h), b2(t2.x(), t2.y() + h), b3(t3.x(), t3.y() + h);
    const QColor edge(0x4a, 0x26, 0x00);
    s.push_back({Shape::Polygon, {t3, t2, b2, b3}, QColor(0xf2, 0xa0, 0x1e), false, edge, 7});
    s.push_back({Shape::Polygon, {t2, t1, b1, b2}, QColor(0xc2, 0x6a, 0x0c), false, edge, 7});
    s.push_back({Shape::Polygon, {t0, t1, t2, t3}, QColor(0xff, 0xd8, 0x5a), false, edge, 7});
    return s;
}

QRadialGradient globeGradient()
{
    QRadialGradient g(globeC, globeR, QPointF(globeC.x() - 38, globeC.y() - 42));
    g.setColorAt(0.0, QColor(0xa8, 0xe4, 0xff));
    g.setColorAt(0.45, QColor(0x3c, 0x96, 0xe6));
    g.setColorAt(1.0, QColor(0x12, 0x44, 0x9c));
    return g;
}

QImage renderIcon(int size, double minStroke)
{
    QImage img = blank(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    QPainterPath globe;
    globe.addEllipse(globeC, globeR, globeR);
    for (const Shape &sh : iconShapes()) {
        p.save();
        if (sh.clipToGlobe)
            p.setClipPath(globe);
        if (sh.stroke.isValid()) {
            QPen pen(sh.stroke, std::max(sh.width, minStroke * 256.0 / size));
            pen.setJoinStyle(Qt::RoundJoin);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
        } else {
            p.setPen(Qt::NoPen);
        }
        if (sh.globeGradient)
            p.setBrush(globeGradient());
        else if (sh.fill.isValid())
            p.setBrush(sh.fill);
        else
            p.setBrush(Qt::NoBrush);
        switch (sh.kind) {
        case Shape::Circle:
        case Shape::Ellipse:
            p.drawEllipse(sh.pts[0], sh.pts[1].x(), sh.pts[1].y());
            break;
        case Shape::Line:
            p.drawLine(sh.pts[0], sh.pts[1]);
            break;
        case Shape::Polygon:
            p.drawPolygon(sh.pts.data(), int(sh.pts.size()));
            break;
        }
        p.restore();
    }
    return img;
}

QString svgPaint(const char *what, const QColor &c)
{
    QString s = QStringLiteral(" %1=\"%2\"").arg(QLatin1String(what), c.name(QColor::HexRgb));
    if (c.alpha() != 255)
        s += QStringLiteral(" %1-opacity=\"%2\"").arg(QLatin1String(what)).arg(c.alphaF(), 0, 'g', 3);
    return s;
}

void writeSvg(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QTextStream out(&f);
    const QRadialGradient g = globeGradient();
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
        << "  <title>Vistaro</title>\n  <defs>\n"
        << QStringLiteral("    <radialGradient id=\"globe\" gradientUnits=\"userSpaceOnUse\" cx=\"%1\" cy=\"%2\" r=\"%3\" fx=\"%4\" fy=\"%5\">\n")
               .arg(g.center().x()).arg(g.center().y()).arg(g.radius()).arg(g.focalPoint().x()).arg(g.focalPoint().y());
    for (const auto &stop : g.stops())
        out << QStringLiteral("      <stop offset=\"%1\" stop-color=\"%2\"/>\n").arg(stop.first).arg(stop.second.name());
    out << "    </radialGradient>\n"
        << QStringLiteral("    <clipPath id=\"inside\"><circle cx=\"%1\" cy=\"%2\" r=\"%3\"/></clipPath>\n")
               .arg(globeC.x()).arg(globeC.y()).arg(globeR)
        << "  </defs>\n";
    for (const Shape &sh : iconShapes()) {
        QString attrs;
        if (sh.globeGradient)
            attrs += QStringLiteral(" fill=\"url(#globe)\"");
        else if (sh.fill.isValid())
            attrs += svgPaint("fill", sh.fill);
        else
            attrs += QStringLiteral(" fill=\"none\"");
        if (sh.stroke.isValid())
            attrs += svgPaint("stroke", sh.stroke) +
                     QStringLiteral(" stroke-width=\"%1\" stroke-linejoin=\"round\" stroke-linecap=\"round\"").arg(sh.width);
        if (sh.clipToGlobe)
            attrs += QStringLiteral(" clip-path=\"url(#inside)\"");
        switch (sh.kind) {
        case Shape::Circle:
        case Shape::Ellipse:
            out << QStringLiteral("  <ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\"")
                       .arg(sh.pts[0].x()).arg(sh.pts[0].y()).arg(sh.pts[1].x()).arg(sh.pts[1].y());
            break;
        case Shape::Line:
            out << QStringLiteral("  <line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\"")
                       .arg(sh.pts[0].x()).arg(sh.pts[0].y()).arg(sh.pts[1].x()).arg(sh.pts[1].y());
            break;
        case Shape::Polygon: {
            QStringList pts;
            for (QPointF pt : sh.pts)
                pts << QStringLiteral("%1,%2").arg(pt.x()).arg(pt.y());
            out << "  <polygon points=\"" << pts.join(QLatin1Char(' ')) << "\"";
            break;
        }
        }
        out << attrs << "/>\n";
    }
    out << "</svg>\n";
}

// 16 colours: one fully transparent entry and 15 found by k-means over opaque pixels.
QImage sixteenColours(const QImage &src)
{
    struct Px { double r, g, b; };
    std::vector<Px> px;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const QColor c = src.pixelColor(x, y);
            if (c.alpha() >= 128)
                px.push_back({c.redF(), c.greenF(), c.blueF()});
        }
    std::vector<Px> centres;
    for (int k = 0; k < 15; ++k)
        centres.push_back(px[(px.size() * k) / 15]);
    auto nearest = [&](const Px &p) {
        int best = 0;
        double bestD = 1e9;
        for (int k = 0; k < int(centres.size()); ++k) {
            const double d = std::pow(p.r - centres[k].r, 2) + std::pow(p.g - centres[k].g, 2) + std::pow(p.b - centres[k].b, 2);
            if (d < bestD) { bestD = d; best = k; }
        }
        return best;
    };
    for (int iter = 0; iter < 30; ++iter) {
        std::vector<Px> sum(15, {0, 0, 0});
        std::vector<int> n(15, 0);
        for (const Px &p : px) {
            const int k = nearest(p);
            sum[k].r += p.r; sum[k].g += p.g; sum[k].b += p.b; ++n[k];
        }
        for (int k = 0; k < 15; ++k)
            if (n[k])
                centres[k] = {sum[k].r / n[k], sum[k].g / n[k], sum[k].b / n[k]};
    }
    QImage out(src.size(), QImage::Format_Indexed8);
    QList<QRgb> table{qRgba(0, 0, 0, 0)};
    for (const Px &c : centres)
        table << qRgb(int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)));
    out.setColorTable(table);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const QColor c = src.pixelColor(x, y);
            out.setPixel(x, y, c.alpha() < 128 ? 0 : 1 + nearest({c.redF(), c.greenF(), c.blueF()}));
        }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s UI_RESOURCES_DIR DATA_ICONS_DIR\n", argv[0]);
        return 2;
    }
    const QString res = QString::fromLocal8Bit(argv[1]), icons = QString::fromLocal8Bit(argv[2]);
    save(pauseGlyph(), res + "/glyphs/pause.png");
    save(antialiasingGlyph(), res + "/glyphs/antialiasing.png");
    save(reloadGlyph(), res + "/glyphs/reload.png");
    save(wireframeGlyph(), res + "/glyphs/wireframe.png");
    save(sixteenColours(renderIcon(32, 1.2)), res + "/icons/vistaro-32.png");
    for (int size : {48, 64, 128, 256})
        save(renderIcon(size, 1.0), icons + QStringLiteral("/hicolor/%1x%1/apps/vistaro.png").arg(size));
    writeSvg(icons + "/hicolor/scalable/apps/vistaro.svg");
    return 0;
}
