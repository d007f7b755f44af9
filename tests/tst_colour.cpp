/*
 * Checks the colour functions HexColor6, InvertColor and hexColourLength against a second,
 * deliberately literal way of getting the same answers. textHex and textInvert work on the hex
 * text itself, and the tests demand that the two ways agree. One test takes a table of known
 * values, one runs through every 24-bit colour, and one samples the rest of the 32-bit range,
 * negatives included.
 */
#include "render/colour.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The inversion as a text procedure, step by step: hex text, padded to six,
// pieces cut at fixed positions, each subtracted from 255.
static std::string textHex(qint32 value)
{
    char digits[16];
    // The cast to quint32 makes a negative value print as its two's complement, so -1 gives
    // FFFFFFFF. Eight digits and the terminator are the longest result, well within the buffer.
    std::snprintf(digits, sizeof digits, "%X", unsigned(quint32(value)));
    std::string text = digits;
    // Only short texts are padded: 15 gives F and becomes 00000F, while seven or eight digits stay
    // as they are.
    if (text.size() < 6)
        text.insert(0, 6 - text.size(), '0');
    return text;
}

static qint32 textInvert(qint32 colour)
{
    const std::string text = textHex(colour);
    // The red piece is cut from the end of the text, the other two from its start, so beyond six
    // digits some digits are never read. 1234567 gives blue 12, green 34 and red 67, skipping the
    // 5, which makes 0xEDCB98.
    const auto piece = [&](size_t position) { return 255 - int(std::strtol(text.substr(position, 2).c_str(), nullptr, 16)); };
    const int red = piece(text.size() - 2);
    const int green = piece(2);
    const int blue = piece(0);
    return red + 256 * green + 65536 * blue;
}

class TestColour : public QObject
{
    Q_OBJECT

private slots:
    void knownColours_data();
    void knownColours();
    void everyPictureColourMatchesTextProcedure();
    void longTextsMatchTextProcedure();
};

void TestColour::knownColours_data()
{
    QTest::addColumn<qint32>("colour");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("inverted");

    QTest::newRow("black becomes white") << qint32(0) << "000000" << qint32(0xFFFFFF);
    QTest::newRow("white becomes black") << qint32(0xFFFFFF) << "FFFFFF" << qint32(0);
    QTest::newRow("red becomes cyan") << qint32(255) << "0000FF" << qint32(0xFFFF00);
    QTest::newRow("green becomes magenta") << qint32(65280) << "00FF00" << qint32(0xFF00FF);
    QTest::newRow("one digit gets five zeros") << qint32(15) << "00000F" << qint32(0xFFFFF0);
    QTest::newRow("five digits get one zero") << qint32(0x12345) << "012345" << qint32(0xFEDCBA);
    QTest::newRow("six digits") << qint32(0x123456) << "123456" << qint32(0xEDCBA9);
    QTest::newRow("grey") << qint32(0x808080) << "808080" << qint32(0x7F7F7F);
    QTest::newRow("seven digits cut at fixed places") << qint32(0x1234567) << "1234567" << qint32(0xEDCB98);
    QTest::newRow("read outside a surface becomes black") << qint32(-1) << "FFFFFFFF" << qint32(0);
    QTest::newRow("minus two") << qint32(-2) << "FFFFFFFE" << qint32(1);
    // Blue is cut as 7F and gives 0x80, while green and red are FF and give 0.
    QTest::newRow("largest value") << qint32(0x7FFFFFFF) << "7FFFFFFF" << qint32(0x800000);
}

void TestColour::knownColours()
{
    QFETCH(qint32, colour);
    QFETCH(QString, text);
    QFETCH(qint32, inverted);

    QCOMPARE(HexColor6(colour), text);
    QCOMPARE(InvertColor(colour), inverted);
}

void TestColour::everyPictureColourMatchesTextProcedure()
{
    for (qint32 colour = 0; colour <= 0xFFFFFF; ++colour) {
        const qint32 inverted = InvertColor(colour);
        // Inverting twice must also give the colour back. That holds here because the loop stays
        // within six digits, where no digit is skipped.
        if (inverted != textInvert(colour) || InvertColor(inverted) != colour)
            QFAIL(qPrintable(QStringLiteral("colour 0x%1 inverts to 0x%2").arg(colour, 0, 16).arg(inverted, 0, 16)));
    }
}

void TestColour::longTextsMatchTextProcedure()
{
    // Seven- and eight-digit texts and negatives: boundaries, then a stride
    // through the whole 32-bit range that lands on every digit pattern.
    QList<qint64> values = { 0x1000000, 0x1000001, 0xFFFFFFF, 0x10000000, 0x7FFFFFFF, -0x80000000LL, -1, -2, -256, -65536 };
    // The counter is 64 bits wide because the last step goes past 0x7FFFFFFF, which a 32-bit one
    // could not hold.
    for (qint64 value = -0x80000000LL; value <= 0x7FFFFFFF; value += 65521)
        values << value;
    for (qint64 wide : values) {
        const qint32 value = qint32(wide);
        const QByteArray text = HexColor6(value).toLatin1();
        QCOMPARE(text.constData(), textHex(value).c_str());
        QCOMPARE(text.size(), hexColourLength(value));
        if (InvertColor(value) != textInvert(value))
            QFAIL(qPrintable(QStringLiteral("value %1 inverts to 0x%2").arg(value).arg(InvertColor(value), 0, 16)));
    }
}

QTEST_GUILESS_MAIN(TestColour)
#include "tst_colour.moc"
