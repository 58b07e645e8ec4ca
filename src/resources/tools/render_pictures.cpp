// Build step: draws SVG pictures to PNG files with Qt's SVG image reader, the
// one the program itself would draw them with, so each PNG holds exactly the
// pixels the program would have drawn from the SVG.
//   render_pictures -platform offscreen <svg> <png> [<svg> <png> ...]
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>

#include <cstdio>

namespace {
bool opaque(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    // Pictures with writing in them need the font database, which needs an
    // application; no screen is needed.
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.size() % 2 != 0) {
        std::fprintf(stderr, "usage: render_pictures <svg> <png> [<svg> <png> ...]\n");
        return 2;
    }
    for (qsizetype i = 0; i < args.size(); i += 2) {
        QImageReader reader(args.at(i), "svg");
        QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "render_pictures: %s: %s\n", qUtf8Printable(args.at(i)),
                         qUtf8Printable(reader.errorString()));
            return 1;
        }
        const QString png = args.at(i + 1);
        QDir().mkpath(QFileInfo(png).absolutePath());
        // A picture without any transparency is written without an alpha
        // channel: it reads faster and is drawn by copying, not blending.
        if (opaque(image))
            image = image.convertToFormat(QImage::Format_RGB32);
        QImageWriter writer(png, "png");
        if (!writer.write(image)) {
            std::fprintf(stderr, "render_pictures: %s: %s\n", qUtf8Printable(png),
                         qUtf8Printable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
