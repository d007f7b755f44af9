#include "app/commandline.h"

#include <QTest>

#include <vector>

// What the command line hands on when the program goes on to run: the
// pictures with their bytes as given, and where Qt's part of it ends.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void picturesAndQtsPart_data();
    void picturesAndQtsPart();
};

void TestCommandLine::picturesAndQtsPart_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments"); // after the program's name
    QTest::addColumn<QList<QByteArray>>("pictures");
    QTest::addColumn<int>("qtArgumentCount");

    using Bytes = QList<QByteArray>;
    QTest::newRow("none") << Bytes{} << Bytes{} << 1;
    QTest::newRow("a name that is not UTF-8") << Bytes{ "caf\xe9.bmp" } << Bytes{ "caf\xe9.bmp" } << 2;
    QTest::newRow("a name with a stray continuation byte and UTF-8")
        << Bytes{ "\x80-caf\xc3\xa9.bmp" } << Bytes{ "\x80-caf\xc3\xa9.bmp" } << 2;
    QTest::newRow("Qt's options and their values are no pictures")
        << Bytes{ "-platform", "xcb", "--style=fusion", "-reverse", "-display", ":1", "a.bmp" } << Bytes{ "a.bmp" } << 8;
    QTest::newRow("after --, Qt is shown nothing")
        << Bytes{ "-reverse", "--", "-title", "-x.bmp", "--" } << Bytes{ "-title", "-x.bmp", "--" } << 2;
    QTest::newRow("several, in order") << Bytes{ "b.bmp", "a.bmp" } << Bytes{ "b.bmp", "a.bmp" } << 3;
}

void TestCommandLine::picturesAndQtsPart()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QList<QByteArray>, pictures);
    QFETCH(int, qtArgumentCount);

    QByteArray name = "velmora";
    std::vector<char *> argv{ name.data() };
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const app::CommandLine commandLine = app::readCommandLine(int(argv.size() - 1), argv.data());
    QVERIFY(!commandLine.exitStatus);
    QCOMPARE(commandLine.pictures, pictures);
    QCOMPARE(commandLine.qtArgumentCount, qtArgumentCount);
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
