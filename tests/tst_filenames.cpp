// File names as the system has them: names that are not UTF-8 still name
// their file, and what a command-line argument or a URL names.

#include "platform/filenames.h"
#include "platform/pictureloader.h"

#include <QDir>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

using namespace platform;

namespace {

// A picture written under a name of raw bytes, as a Latin-1 program would.
bool writePicture(const QByteArray &path)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    // QImage::save takes a QString, which cannot be relied on to carry the raw bytes, so the
    // picture is first saved under a plain name. The scratch file sits in the target's own folder
    // because rename fails between file systems.
    const QString scratch = QFile::decodeName(path.left(path.lastIndexOf('/') + 1)) + QStringLiteral("scratch.bmp");
    if (!image.save(scratch, "BMP"))
        return false;
    // The system call takes the bytes as they are, and on success no scratch file is left behind.
    return ::rename(QFile::encodeName(scratch).constData(), path.constData()) == 0;
}

} // namespace

// The two tables work on names alone and create no files; only the last test writes a picture and
// loads it back.
class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void locate_data();
    void locate();
    void nonUtf8NameOpens();
};

// Each row pairs the system's bytes with the text a user sees, in which every byte that is not
// part of valid UTF-8 becomes one replacement character.
void TestFileNames::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    const QString bad(QChar::ReplacementCharacter);
    QTest::newRow("ASCII") << QByteArray("/tmp/a b.bmp") << QStringLiteral("/tmp/a b.bmp");
    QTest::newRow("UTF-8") << QByteArray("/tmp/caf\xc3\xa9 \xf0\x9f\x98\x80.bmp") << QStringLiteral("/tmp/café 😀.bmp");
    // E9 opens a three-byte sequence, but the dot after it cannot continue one, so only E9 is
    // replaced and the dot stays.
    QTest::newRow("Latin-1") << QByteArray("/tmp/caf\xe9.bmp") << QStringLiteral("/tmp/caf") + bad + QStringLiteral(".bmp");
    // Decoded loosely, C0 AF would be a slash and would change which folder the name points to.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << QStringLiteral("a") + bad + bad;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << bad + bad + bad;
    QTest::newRow("sequence cut short") << QByteArray("x\xe2\x82") << QStringLiteral("x") + bad + bad;
    // F4 90 80 80 would be 0x110000, one past the last code point, so all four bytes are replaced.
    QTest::newRow("past Unicode") << QByteArray("\xf4\x90\x80\x80") << bad + bad + bad + bad;
    QTest::newRow("lone continuation after valid") << QByteArray("\xc3\xa9\xa9") << QStringLiteral("é") + bad;
}

// Every name goes back to the system as its own bytes.
void TestFileNames::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    // The name has to keep what the shown text loses: E9 and E8 before a dot would look the same
    // on screen, yet they name different files.
    const QString name = fileNameFromNative(bytes);
    QCOMPARE(nativeFileName(name), bytes);
    QCOMPARE(displayFileName(name), shown);
}

void TestFileNames::locate_data()
{
    QTest::addColumn<QByteArray>("argument");
    // The file named, relative to the folder started in; empty when refused.
    QTest::addColumn<QByteArray>("file");
    // Empty when the argument names a local file, otherwise the exact sentence, so rewording a
    // refusal means changing these rows too.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("absolute path") << QByteArray("/tmp/x.bmp") << QByteArray("/tmp/x.bmp") << QString();
    // The @ stands for the current folder, which is known only at run time; locate() puts it in.
    // The pics folder need not exist.
    QTest::newRow("relative path") << QByteArray("pics/../x.bmp") << QByteArray("@/x.bmp") << QString();
    QTest::newRow("Latin-1 path") << QByteArray("caf\xe9.bmp") << QByteArray("@/caf\xe9.bmp") << QString();
    QTest::newRow("file URL") << QByteArray("file:///tmp/a%20b.bmp") << QByteArray("/tmp/a b.bmp") << QString();
    QTest::newRow("file URL, localhost") << QByteArray("file://localhost/tmp/x.bmp") << QByteArray("/tmp/x.bmp") << QString();
    QTest::newRow("file URL, LOCALHOST") << QByteArray("FILE://LOCALHOST/tmp/x.bmp") << QByteArray("/tmp/x.bmp") << QString();
    // The escape has to come out as the single byte E9, not as the UTF-8 pair for é, which the
    // next row spells out as two escapes.
    QTest::newRow("file URL, Latin-1 byte") << QByteArray("file:///tmp/caf%E9.bmp") << QByteArray("/tmp/caf\xe9.bmp") << QString();
    QTest::newRow("file URL, UTF-8") << QByteArray("file:///tmp/caf%C3%A9.bmp") << QByteArray("/tmp/caf\xc3\xa9.bmp") << QString();
    QTest::newRow("file URL, no slashes") << QByteArray("file:/tmp/x.bmp") << QByteArray("/tmp/x.bmp") << QString();
    QTest::newRow("file URL of another computer") << QByteArray("file://server/share/x.bmp") << QByteArray()
                                                  << QStringLiteral("It is not a file on this computer but a file on the computer server.");
    QTest::newRow("http address") << QByteArray("http://example.com/x.bmp") << QByteArray()
                                  << QStringLiteral("It is not a file on this computer but an address of the kind http:.");
    // The kind is reported in lower case however the argument spells it.
    QTest::newRow("sftp address") << QByteArray("SFTP://host/x.bmp") << QByteArray()
                                  << QStringLiteral("It is not a file on this computer but an address of the kind sftp:.");
    // A colon alone does not make an address, so this stays a relative path.
    QTest::newRow("a colon in a file name") << QByteArray("notes:1.bmp") << QByteArray("@/notes:1.bmp") << QString();
}

void TestFileNames::locate()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, file);
    QFETCH(QString, refusal);
    const PictureLocation location = locatePicture(argument);
    QCOMPARE(location.refusal, refusal);
    // With /home/u as the current folder, @/x.bmp becomes /home/u/x.bmp. QFETCH made a local copy,
    // so the table's row is not changed.
    if (file.startsWith('@'))
        file = QFile::encodeName(QDir::currentPath()) + file.mid(1);
    // For a refused argument both sides are empty: a refusal must not carry a file name as well.
    QCOMPARE(nativeFileName(location.fileName), file);
    QVERIFY(!location.shown.isEmpty());
}

// A name that is not UTF-8 opens from the command line and from a URL, under
// any locale's conversion of the rest of the program.
void TestFileNames::nonUtf8NameOpens()
{
    // Declared before the guard below, so destroyed after it: the file is unlinked first, and the
    // folder is then empty when it is removed.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.path()) + "/caf\xe9.bmp";
    QVERIFY(writePicture(path));
    // Qt cannot remove what it cannot name.
    const auto removeIt = qScopeGuard([&path] { ::unlink(path.constData()); });
    // The slash is exempt from the escaping, so the folder's path keeps its separators and its
    // leading slash ends the host name.
    const QByteArray url = "file://localhost" + QUrl::toPercentEncoding(QString::fromLatin1(QFile::encodeName(folder.path())), "/")
        + "/caf%E9.bmp";
    // Both spellings must lead to the same file, so they go through the same checks.
    for (const QByteArray &argument : { path, url }) {
        const PictureLocation location = locatePicture(argument);
        QVERIFY2(location.refusal.isEmpty(), qPrintable(location.refusal));
        const LoadedPicture loaded = pictureloader::LoadPicture(location.fileName);
        QVERIFY2(loaded.ok(), qPrintable(loaded.problem));
        // Size and far corner match what writePicture drew; BMP keeps colours exactly, so no
        // tolerance is needed.
        QCOMPARE(loaded.picture.size(), QSize(3, 2));
        QCOMPARE(loaded.picture.pixel(2, 1), qRgb(10, 200, 30));
    }
    // The name Qt makes of those bytes names no file.
    QCOMPARE(pictureloader::LoadPicture(QFile::decodeName(path)).reason, pictureloader::Reason::Missing);
}

// No GUI application is created: QImage draws, saves and loads without one.
QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_filenames.moc"
