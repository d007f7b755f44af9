#include "platform/eventpump.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace platform;

namespace {

// Counts the user events it receives.
class Receiver : public QObject
{
public:
    int events = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User) {
            ++events;
            return true;
        }
        return QObject::event(event);
    }
};

bool gateBroken()
{
    return false;
}

// Our own categories' messages, as the default pattern shows them.
QStringList *ourMessages = nullptr;

void recordOurs(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category).startsWith("velmora."))
        ourMessages->append(QLatin1String(context.category) + QLatin1String(": ") + message);
}

} // namespace

class TestEventPump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsAtTheNextCall_data();
    void runsAtTheNextCall();
    void nothingPendingRunsNothing();
    void choice_data();
    void choice();
    void plainDispatcherFailsTheCheck();
    void choiceIsToldOnceWhenAsked_data();
    void choiceIsToldOnceWhenAsked();
};

void TestEventPump::initTestCase()
{
    if (qEnvironmentVariableIsSet("QT_NO_GLIB"))
        return;
    QVERIFY2(gateSeesPostedEvents(), "the gate should serve Qt's glib dispatcher");
}

// Whatever reaches the main thread is run by the first gated call after it,
// however recently the loop last ran.
void TestEventPump::runsAtTheNextCall_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("event posted on this thread") << QStringLiteral("post");
    QTest::newRow("event posted from another thread") << QStringLiteral("thread");
    QTest::newRow("queued call") << QStringLiteral("queued");
    QTest::newRow("timer that came due") << QStringLiteral("timer");
}

void TestEventPump::runsAtTheNextCall()
{
    QFETCH(QString, what);
    Receiver receiver;
    bool ran = false;
    gatedPumpEvents();

    if (what == QLatin1String("post")) {
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    } else if (what == QLatin1String("thread")) {
        std::thread([&] { QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User)); }).join();
    } else if (what == QLatin1String("queued")) {
        QMetaObject::invokeMethod(&receiver, [&] { ran = true; }, Qt::QueuedConnection);
    } else {
        QTimer::singleShot(1, &receiver, [&] { ran = true; });
        // Timers post nothing: the gate runs the loop once its interval has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    QCOMPARE(receiver.events + int(ran), 0);
    gatedPumpEvents();
    QCOMPARE(receiver.events + int(ran), 1);
}

// Two calls in a row with nothing posted in between run the loop once: the
// second costs no more than a look at a flag and the clock.
void TestEventPump::nothingPendingRunsNothing()
{
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::microseconds(gatedPumpIntervalMicroseconds);
    for (int attempt = 0; attempt < 20; ++attempt) {
        QCoreApplication::postEvent(this, new QEvent(QEvent::None));
        gatedPumpEvents();
        const quint64 before = gatedPumpRuns();
        const Clock::time_point start = Clock::now();
        gatedPumpEvents();
        // Only within the interval: past it, a run is due for the timers.
        if (Clock::now() - start < interval / 2) {
            QCOMPARE(gatedPumpRuns(), before);
            return;
        }
    }
    QSKIP("the machine never made two calls within the gate's interval");
}

void TestEventPump::choice_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("gateWorks");
    QTest::addColumn<bool>("gated");
    QTest::newRow("default, gate works") << QString() << true << true;
    QTest::newRow("default, start-up check fails") << QString() << false << false;
    QTest::newRow("VELMORA_PUMP=plain") << QStringLiteral("plain") << true << false;
    QTest::newRow("VELMORA_PUMP=gated, check fails") << QStringLiteral("gated") << false << false;
}

void TestEventPump::choice()
{
    QFETCH(QString, request);
    QFETCH(bool, gateWorks);
    QFETCH(bool, gated);
    const PumpChoice choice = choosePump(request, gateWorks ? gateSeesPostedEvents : gateBroken);
    QCOMPARE(choice.kind == PumpKind::Gated, gated);
    QCOMPARE(choice.pump == gatedPumpEvents, gated);
    QCOMPARE(choice.pump == pumpEvents, !gated);
}

// Qt's own dispatcher without glib wakes its loop through a pipe the gate
// never sees: the start-up check must say so. Run in a process of its own, as
// the dispatcher is chosen when the application starts.
void TestEventPump::plainDispatcherFailsTheCheck()
{
    if (qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        QVERIFY(!gateSeesPostedEvents());
        QVERIFY(chosenPump().kind == PumpKind::Plain);
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("plainDispatcherFailsTheCheck") });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// The choice and its reason, on velmora.pump, once however often the pump is
// asked for, and nothing unless QT_LOGGING_RULES asks. Run in a process of
// its own: the choice is made once in a process, with its environment.
void TestEventPump::choiceIsToldOnceWhenAsked_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("told");
    const PumpChoice byDefault = choosePump(QString());
    const QString defaultLine = QStringLiteral("velmora.pump: %1 pump: %2")
                                    .arg(byDefault.kind == PumpKind::Gated ? QLatin1String("gated") : QLatin1String("plain"),
                                         byDefault.reason);
    QTest::newRow("silent by default") << QString() << QString() << QStringList();
    QTest::newRow("velmora.*.info=true") << QStringLiteral("velmora.*.info=true") << QString() << QStringList{ defaultLine };
    QTest::newRow("velmora.pump.info=true, VELMORA_PUMP=plain")
        << QStringLiteral("velmora.pump.info=true") << QStringLiteral("plain")
        << QStringList{ QStringLiteral("velmora.pump: plain pump: asked for by VELMORA_PUMP=plain") };
    QTest::newRow("only the load's asked for") << QStringLiteral("velmora.load.info=true") << QString() << QStringList();
}

void TestEventPump::choiceIsToldOnceWhenAsked()
{
    if (qEnvironmentVariableIsSet("TST_EVENTPUMP_CHILD")) {
        QStringList told;
        ourMessages = &told;
        const QtMessageHandler testLog = qInstallMessageHandler(recordOurs);
        (void)chosenPump();
        (void)chosenPump();
        qInstallMessageHandler(testLog);
        for (const QString &line : std::as_const(told))
            std::fprintf(stderr, "%s\n", qPrintable(line));
        return;
    }
    QFETCH(QString, rules);
    QFETCH(QString, request);
    QFETCH(QStringList, told);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TST_EVENTPUMP_CHILD"), QStringLiteral("1"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("VELMORA_PUMP"));
    if (!rules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    if (!request.isEmpty())
        environment.insert(QStringLiteral("VELMORA_PUMP"), request);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("choiceIsToldOnceWhenAsked:") + QString::fromUtf8(QTest::currentDataTag()) });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QStringList lines;
    for (const QString &line : QString::fromLocal8Bit(child.readAllStandardError()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("velmora.")))
            lines << line;
    QCOMPARE(lines, told);
}

QTEST_MAIN(TestEventPump)
#include "tst_eventpump.moc"
