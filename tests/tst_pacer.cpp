#include "platform/pacer.h"

#include <QTest>

#include <chrono>
#include <functional>
#include <vector>

using platform::Pacer;
using namespace std::chrono_literals;
using Nanoseconds = std::chrono::nanoseconds;

Q_DECLARE_METATYPE(Nanoseconds)

namespace {

constexpr Nanoseconds frame60Hz = 16'666'667ns;

// A drawing's world without real time: a clock that moves only when a step
// costs something or a wait passes, and a wait that by default sleeps until
// its deadline, `late` after it.
struct World
{
    Nanoseconds now = 1s;
    Nanoseconds stepCost = 1us;
    Nanoseconds late = 0ns;
    bool running = true;
    int clockReads = 0;
    std::vector<Nanoseconds> deadlines;
    // Set, it runs in place of a wait's sleep; it may move the clock itself.
    std::function<void(Nanoseconds deadline)> duringWait;
    Pacer pacer{ [this] {
                    ++clockReads;
                    return now;
                },
                 [this](Nanoseconds deadline) {
                     deadlines.push_back(deadline);
                     if (duringWait)
                         duringWait(deadline);
                     else
                         now = std::max(now, deadline + late);
                 },
                 [this] { return running; } };

    // One step, then its pump: the time it ends.
    Nanoseconds step(bool counted = true)
    {
        now += stepCost;
        pacer.stepDone(counted);
        return now;
    }
    // `count` steps; how many ran before each wait came.
    std::vector<int> bursts(int count, bool counted = true)
    {
        std::vector<int> sizes{ 0 };
        for (int i = 0; i < count; ++i) {
            const size_t waitsBefore = deadlines.size();
            step(counted);
            ++sizes.back();
            if (deadlines.size() != waitsBefore)
                sizes.push_back(0);
        }
        return sizes;
    }
};

} // namespace

class TestPacer : public QObject
{
    Q_OBJECT

private slots:
    void stepsPerFrame_data();
    void stepsPerFrame();
    void onlyCountedStepsWait_data();
    void onlyCountedStepsWait();
    void noDriftOverADrawing_data();
    void noDriftOverADrawing();
    void waitInterrupted_data();
    void waitInterrupted();
    void speedChangedBetweenSteps_data();
    void speedChangedBetweenSteps();
    void nestedDrawingInAWait_data();
    void nestedDrawingInAWait();
    void stallMovesTheScheduleOn();
};

// Each frame's steps come together at the frame's start: as many as the rate
// gives a frame, rounded one way or the other, and the waits end on the
// frames' starts counted from the drawing's.
void TestPacer::stepsPerFrame_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<Nanoseconds>("frame");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");

    QTest::newRow("watchable at 60 Hz") << 5000 << frame60Hz << 83 << 84;
    QTest::newRow("slow at 60 Hz") << 500 << frame60Hz << 8 << 9;
    QTest::newRow("watchable at 144 Hz") << 5000 << Nanoseconds(6'944'444) << 34 << 35;
    QTest::newRow("slow at 50 Hz, whole steps a frame") << 500 << Nanoseconds(20ms) << 10 << 10;
}

void TestPacer::stepsPerFrame()
{
    QFETCH(int, rate);
    QFETCH(Nanoseconds, frame);
    QFETCH(int, fewest);
    QFETCH(int, most);

    World world;
    world.pacer.setRate(rate);
    world.pacer.setFramePeriod(frame);
    const Nanoseconds start = world.now;
    const Pacer::Drawing drawing(world.pacer);
    std::vector<int> bursts = world.bursts(rate * 2);
    bursts.pop_back(); // the steps after the last wait, a frame cut short
    QVERIFY(bursts.size() > 20);
    long long total = 0;
    for (size_t i = 0; i < bursts.size(); ++i) {
        QVERIFY2(bursts[i] >= fewest && bursts[i] <= most, qPrintable(QStringLiteral("frame %1: %2 steps").arg(i).arg(bursts[i])));
        QCOMPARE(world.deadlines[i], start + frame * (i + 1));
        total += bursts[i];
    }
    // Rounded each frame, yet no step gained or lost over the frames.
    const long long due = (frame * qint64(bursts.size())).count() * rate / 1'000'000'000LL;
    QVERIFY2(total - due >= 0 && total - due <= 1, qPrintable(QStringLiteral("%1 steps in frames due %2").arg(total).arg(due)));
}

// A step whose beam and pixel missed the board costs no wait and not even a
// look at the clock; the time a drawing takes follows its counted steps.
void TestPacer::onlyCountedStepsWait_data()
{
    QTest::addColumn<int>("onBoard");
    QTest::addColumn<int>("offBoard");

    QTest::newRow("every step on the board") << 1 << 0;
    QTest::newRow("every other step off it") << 1 << 1;
    QTest::newRow("a photo's column: 241 on, 3759 off") << 241 << 3759;
    QTest::newRow("nothing on the board") << 0 << 1;
}

void TestPacer::onlyCountedStepsWait()
{
    QFETCH(int, onBoard);
    QFETCH(int, offBoard);

    World world;
    // Only the waits move the clock.
    world.stepCost = 0ns;
    world.pacer.setRate(5000);
    world.pacer.setFramePeriod(frame60Hz);
    const Pacer::Drawing drawing(world.pacer);
    const Nanoseconds start = world.now;
    const int counted = 2000;
    int countedSoFar = 0;
    int uncounted = 0;
    Nanoseconds lastCounted = start;
    while (countedSoFar < counted && uncounted < 100'000) {
        for (int i = 0; i < onBoard && countedSoFar < counted; ++i, ++countedSoFar)
            lastCounted = world.step(true);
        for (int i = 0; i < offBoard; ++i, ++uncounted) {
            const size_t waits = world.deadlines.size();
            const int reads = world.clockReads;
            world.step(false);
            QCOMPARE(world.deadlines.size(), waits);
            QCOMPARE(world.clockReads, reads);
        }
    }
    if (onBoard == 0) {
        QVERIFY(world.deadlines.empty());
        return;
    }
    // 2000 steps at 5000 a second: the last one in the frame of 0.4 s.
    const Nanoseconds took = lastCounted - start;
    QVERIFY2(took >= 400ms - frame60Hz && took <= 400ms, qPrintable(QString::number(took.count())));
}

// Each wait may end late; the schedule runs from the drawing's start, so a
// drawing of N counted steps at R a second still ends about N / R after it
// started (within a frame and one late wake-up).
void TestPacer::noDriftOverADrawing_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<Nanoseconds>("late");
    QTest::addColumn<Nanoseconds>("stepCost");

    QTest::newRow("watchable, on time") << 5000 << 0ns << Nanoseconds(1us);
    QTest::newRow("watchable, every wake-up 3 ms late") << 5000 << Nanoseconds(3ms) << Nanoseconds(1us);
    QTest::newRow("watchable, steps of 150 us") << 5000 << Nanoseconds(1ms) << Nanoseconds(150us);
    QTest::newRow("slow, every wake-up 8 ms late") << 500 << Nanoseconds(8ms) << Nanoseconds(7us);
}

void TestPacer::noDriftOverADrawing()
{
    QFETCH(int, rate);
    QFETCH(Nanoseconds, late);
    QFETCH(Nanoseconds, stepCost);

    World world;
    world.late = late;
    world.stepCost = stepCost;
    world.pacer.setRate(rate);
    world.pacer.setFramePeriod(frame60Hz);
    const int steps = 12060;
    const Nanoseconds start = world.now;
    {
        const Pacer::Drawing drawing(world.pacer);
        world.bursts(steps);
    }
    const Nanoseconds took = world.now - start;
    const Nanoseconds expected = Nanoseconds(1s) * steps / rate;
    QVERIFY2(took >= expected - frame60Hz && took <= expected + late + frame60Hz,
             qPrintable(QStringLiteral("%1 ms for %2 ms").arg(took.count() / 1e6).arg(expected.count() / 1e6)));
    // A wait a frame, not a few long ones.
    QVERIFY(world.deadlines.size() + 1 >= size_t(expected / frame60Hz));
}

// What comes in a wait: other events (the caption's ticks) leave it waiting
// for its frame; a stop, or a speed that no longer asks for the wait, ends
// it at once, and the next step is due by the new speed.
void TestPacer::waitInterrupted_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("waitsOutTheFrame");
    QTest::addColumn<int>("stepsBeforeNextWait");

    QTest::newRow("a caption tick") << "tick" << true << 83;
    QTest::newRow("Stop Laser") << "stop" << false << 0;
    QTest::newRow("Full Speed chosen") << "full" << false << -1;
    QTest::newRow("Slow chosen") << "slow" << false << 9;
}

void TestPacer::waitInterrupted()
{
    QFETCH(QString, event);
    QFETCH(bool, waitsOutTheFrame);
    QFETCH(int, stepsBeforeNextWait);

    World world;
    world.pacer.setRate(5000);
    world.pacer.setFramePeriod(frame60Hz);
    const Pacer::Drawing drawing(world.pacer);
    int waits = 0;
    world.duringWait = [&](Nanoseconds deadline) {
        if (++waits > 1) {
            world.now = std::max(world.now, deadline);
            return;
        }
        world.now += 2ms;
        if (event == QLatin1String("stop"))
            world.running = false;
        else if (event == QLatin1String("full"))
            world.pacer.setRate(0);
        else if (event == QLatin1String("slow"))
            world.pacer.setRate(500);
    };
    world.bursts(84);
    QVERIFY(!world.deadlines.empty());
    const Nanoseconds frameEnd = world.deadlines.front();
    // A wait that ends at once returns with the clock where the event left it.
    QCOMPARE(world.now >= frameEnd, waitsOutTheFrame);
    QCOMPARE(waits, waitsOutTheFrame ? 2 : 1);
    if (!world.running)
        return;
    const std::vector<int> after = world.bursts(200);
    QCOMPARE(after.front(), stepsBeforeNextWait < 0 ? 200 : stepsBeforeNextWait);
}

// Between two steps, another speed: the steps after it go at the new pace.
void TestPacer::speedChangedBetweenSteps_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");

    QTest::newRow("watchable to slow") << 5000 << 500;
    QTest::newRow("slow to watchable") << 500 << 5000;
    QTest::newRow("full speed to slow") << 0 << 500;
}

void TestPacer::speedChangedBetweenSteps()
{
    QFETCH(int, from);
    QFETCH(int, to);

    World world;
    world.pacer.setRate(from);
    world.pacer.setFramePeriod(frame60Hz);
    const Pacer::Drawing drawing(world.pacer);
    world.bursts(500);
    world.pacer.setRate(to);
    const Nanoseconds changed = world.now;
    const int steps = to;
    world.bursts(steps);
    // A second's steps at the new rate take a second, less the last frame.
    const Nanoseconds took = world.now - changed;
    QVERIFY2(took >= 1s - frame60Hz && took <= 1s, qPrintable(QString::number(took.count() / 1e6)));
}

// A start clicked while a drawing waits runs the new drawing inside the
// wait, paced from its own start. When it ends the outer wait ends too, and
// the interrupted drawing goes on from then: it does not wait out its old
// frame or for the inner drawing's steps, nor rush through the time the
// inner one took.
void TestPacer::nestedDrawingInAWait_data()
{
    QTest::addColumn<int>("innerSteps");
    QTest::addColumn<Nanoseconds>("innerTakes");

    QTest::newRow("inner drawing of many frames") << 1000 << Nanoseconds(200ms);
    QTest::newRow("inner drawing ended within the outer's frame") << 20 << Nanoseconds(0ms);
}

void TestPacer::nestedDrawingInAWait()
{
    QFETCH(int, innerSteps);
    QFETCH(Nanoseconds, innerTakes);

    World world;
    world.pacer.setRate(5000);
    world.pacer.setFramePeriod(frame60Hz);
    const Pacer::Drawing outer(world.pacer);
    std::vector<int> innerBursts;
    Nanoseconds innerStart{};
    Nanoseconds innerEnd{};
    bool nested = false;
    world.duringWait = [&](Nanoseconds deadline) {
        if (nested) {
            world.now = std::max(world.now, deadline);
            return;
        }
        nested = true;
        world.now += 1ms;
        innerStart = world.now;
        {
            const Pacer::Drawing inner(world.pacer);
            innerBursts = world.bursts(innerSteps);
        }
        innerEnd = world.now;
    };
    world.bursts(84);
    QVERIFY(nested);
    // The inner drawing kept its own pace, from its own start.
    QCOMPARE(innerBursts.front(), std::min(innerSteps, 84));
    QVERIFY(innerEnd - innerStart >= innerTakes - frame60Hz && innerEnd - innerStart <= innerTakes + 1ms);
    const size_t waitsAfterInner = world.deadlines.size();
    QCOMPARE(world.now, innerEnd);
    // One frame's steps at once, then the next frame counted from the inner end.
    const std::vector<int> after = world.bursts(100);
    QVERIFY(after.front() >= 83 && after.front() <= 84);
    QCOMPARE(world.deadlines.at(waitsAfterInner), innerEnd + frame60Hz);
}

// The event loop held far longer than a frame (a dialog opened inside the
// drawing): afterwards the steps come at the pace again, not in a rush.
void TestPacer::stallMovesTheScheduleOn()
{
    World world;
    world.pacer.setRate(500);
    world.pacer.setFramePeriod(frame60Hz);
    const Pacer::Drawing drawing(world.pacer);
    world.bursts(100);
    world.now += 5s;
    const std::vector<int> after = world.bursts(100);
    QVERIFY2(after.front() <= 10, qPrintable(QString::number(after.front())));
    QVERIFY(after.size() > 9);
}

QTEST_GUILESS_MAIN(TestPacer)
#include "tst_pacer.moc"
