// Feeds arbitrary bytes to the loader Change Picture uses, with all its
// checks, and a picture it accepts to the surface that draws from it.

#include "platform/pictureloader.h"
#include "render/picturesurface.h"

#include <QBuffer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const LoadedPicture &loaded)
{
    std::fprintf(stderr, "fuzz_pictureloader: %s (picture %d x %d, format %d, problem \"%s\")\n", what,
                 loaded.picture.width(), loaded.picture.height(), int(loaded.picture.format()),
                 qPrintable(loaded.problem));
    std::abort();
}

// Damaged data makes the decoders warn for every input; that is expected and
// would only slow the run down.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fuzz_pictureloader: fatal Qt message: %s\n", qPrintable(message));
        std::abort();
    }
}

// libFuzzer reads this section as extra coverage. Qt's decoders carry no
// counters of their own, so what they made of an input stands in for the
// paths they took: inputs that give a new outcome are kept.
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t outcomes[320];

int bitLength(quint64 value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

void noteOutcome(const LoadedPicture &loaded, qint64 bytesRead)
{
    const int kind = int(loaded.reason);
    outcomes[kind] = 1;
    outcomes[16 + std::min<qint64>(bytesRead / 32, 127)] = 1;
    if (loaded.ok()) {
        const QImage &picture = loaded.picture;
        outcomes[144 + std::clamp(int(picture.format()), 0, 63)] = 1;
        outcomes[208 + bitLength(quint64(picture.width()))] = 1;
        outcomes[240 + bitLength(quint64(picture.height()))] = 1;
        outcomes[272 + 2 * bitLength(quint64(picture.colorCount())) + (picture.hasAlphaChannel() ? 1 : 0)] = 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("VELMORA_FUZZ_VERBOSE"))
        qInstallMessageHandler(quiet);
    static int argc = 1;
    static char name[] = "fuzz_pictureloader";
    static char *argv[] = { name, nullptr };
    // Kept for the life of the process: the image plugins stay loaded.
    static QGuiApplication *application = new QGuiApplication(argc, argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No copy: a read past the input is a read past the fuzzer's own buffer.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The device overload, LoadPictureData's own, shows how far the decoder read.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const LoadedPicture loaded = pictureloader::LoadPicture(&buffer);
    noteOutcome(loaded, buffer.pos());
    // For triage: what the loader made of an input run on its own.
    static const bool verbose = qEnvironmentVariableIsSet("VELMORA_FUZZ_VERBOSE");
    if (verbose)
        std::fprintf(stderr, "fuzz_pictureloader: %s\n",
                     loaded.ok() ? qPrintable(QStringLiteral("loaded %1 x %2, format %3")
                                                  .arg(loaded.picture.width())
                                                  .arg(loaded.picture.height())
                                                  .arg(int(loaded.picture.format())))
                                 : qPrintable(loaded.problem));

    if (!loaded.ok()) {
        if (!loaded.picture.isNull())
            fail("a refused picture came with an image", loaded);
        return 0;
    }
    const QImage &picture = loaded.picture;
    if (picture.isNull())
        fail("an accepted picture is null", loaded);
    // What the drawing relies on, whatever the header said.
    if (picture.width() > pictureloader::maximumSide || picture.height() > pictureloader::maximumSide)
        fail("an accepted picture is wider or higher than the limit", loaded);
    if (qint64(picture.width()) * picture.height() * 4 > qint64(pictureloader::allocationLimitMiB) * 1024 * 1024)
        fail("an accepted picture is larger than the memory limit", loaded);

    // What Change Picture does next: the source surface takes the picture's size.
    PictureSurface surface(QSize(), 0x00FFFFFF, true);
    surface.setPicture(picture);
    if (surface.size() != picture.size())
        fail("the surface did not take the picture's size", loaded);

    const int right = picture.width() - 1;
    const int bottom = picture.height() - 1;
    const QPoint inside[] = { { 0, 0 }, { right, 0 }, { 0, bottom }, { right, bottom }, { right / 2, bottom / 2 } };
    // Each pixel reads back as Qt shows it in 32 bits; what a pixel with
    // alpha, or with an index past its colour table, becomes is Qt's business.
    const QImage shown = picture.convertToFormat(QImage::Format_RGB32);
    for (const QPoint &p : inside) {
        const qint32 colour = surface.Point(p.x(), p.y());
        if (!PictureSurface::isColour(colour))
            fail("a pixel inside the picture reads as no colour", loaded);
        if (colour != PictureSurface::fromRgb(shown.pixel(p)))
            fail("a pixel reads back other than the picture shows it", loaded);
    }
    if (surface.Point(right + 1, 0) != -1 || surface.Point(0, bottom + 1) != -1 || surface.Point(-1, -1) != -1)
        fail("a pixel outside the picture reads as a colour", loaded);

    // A drawing on it and its removal leave the picture as it was.
    surface.setDrawWidth(5);
    surface.Line(-3, -3, right + 3, bottom + 3, 0x00123456);
    surface.Cls();
    if (surface.Point(right, bottom) != PictureSurface::fromRgb(shown.pixel(right, bottom)))
        fail("Cls did not bring the picture back", loaded);
    return 0;
}
