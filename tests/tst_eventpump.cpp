#include "platform/eventpump.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <chrono>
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

QTEST_MAIN(TestEventPump)
#include "tst_eventpump.moc"
