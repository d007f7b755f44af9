/*
 * Turns the program's arguments into one CommandLine, printing the help, the version or a
 * complaint itself when the program is to end at once. readCommandLine() registers the options,
 * gathers the arguments as text and parses them; help, version and errors leave early with
 * exitStatus set. What remains is split three ways: the count of arguments Qt may read, the
 * pictures as native bytes, and a render request when --render was given. The render options are
 * declared before the parse and checked after it.
 */
#include "app/commandline.h"

#include "platform/filenames.h"
#include "resources/resources.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

namespace app {

namespace {

// The options Qt takes out of the arguments as the application object is
// made (Qt 6's QGuiApplication, QApplication and the X11 platform), with
// one dash or two.
const char *const qtOptionsWithValue[] = { "platform", "platformpluginpath", "platformtheme", "plugin",
                                           "qwindowgeometry", "geometry", "qwindowtitle", "title",
                                           "qwindowicon", "icon", "display", "name", "visual",
                                           "session", "style", "stylesheet", "qmljsdebugger" };
const char *const qtFlags[] = { "reverse", "nograb", "dograb", "widgetcount", "testability", "qdevel" };

// The arguments as text, the program's name first. A name that is not
// UTF-8 keeps its bytes (platform/filenames.h), so that it opens.
QStringList argumentTexts(int argc, char *argv[])
{
    QStringList texts;
#ifdef Q_OS_WIN
    // argv is in the ANSI code page; the wide command line has every name whole.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    // The wide strings come in one block that a single LocalFree() releases. When the split fails
    // the pointer is null and the list stays empty.
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            texts << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        texts << platform::fileNameFromNative(QByteArray(argv[i]));
#endif
    return texts;
}

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

CommandLine readCommandLine(int argc, char *argv[])
{
    const resources::VersionRecord &version = resources::versionRecord();
    QCommandLineParser parser;
    // -platform and the other Qt options are words behind one dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Re-draws a picture on a black board as if a laser painted it; with --render, into a file "
                       "instead of a window.\n"
                       "Qt's own options (-platform, -display, -style, ...) are taken too; -- ends the options."));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption versionOption({ QStringLiteral("v"), QStringLiteral("version") },
                                           QStringLiteral("Shows the program's version and ends."));
    parser.addOption(help);
    parser.addOption(versionOption);
    addRenderOptions(parser);
    // The parser would refuse these options if it did not know them. The value name tells it that
    // the next word belongs to the option: in -style fusion a.png the picture is then a.png alone,
    // not fusion as well.
    for (const char *name : qtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : qtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The picture to open (BMP, JPEG, GIF, PNG, ...), a path or a file: URL."),
                                 QStringLiteral("[FILE]"));

    const QStringList texts = argumentTexts(argc, argv);
    CommandLine commandLine;
    // parse() reports a failure and returns, where process() would end the program itself. It
    // comes before the help, so an unknown option beside --help still gives status 1.
    if (!parser.parse(texts)) {
        print(stderr, QStringLiteral("velmora: %1 See velmora --help.\n").arg(parser.errorText()));
        commandLine.exitStatus = 1;
        return commandLine;
    }
    if (parser.isSet(help)) {
        // The usage line names the program as the application object has it.
        char name[] = "velmora";
        // QCoreApplication refers to the count and the array for as long as it lives, so both are
        // declared before it; the array ends with a null, as argv does.
        char *nameOnly[] = { name, nullptr };
        int count = 1;
        const QCoreApplication application(count, nameOnly);
        print(stdout, parser.helpText());
        commandLine.exitStatus = 0;
        return commandLine;
    }
    if (parser.isSet(versionOption)) {
        print(stdout, QStringLiteral("%1 %2\n").arg(version.productName, version.productVersionText));
        commandLine.exitStatus = 0;
        return commandLine;
    }

    // In velmora -style fusion -- -a.png the "--" stands at index 3, so Qt may read three
    // arguments and -a.png stays a picture. The smaller count is taken because on Windows the
    // texts come from a split of their own, not from argv.
    const qsizetype endOfOptions = texts.indexOf(QStringLiteral("--"));
    commandLine.qtArgumentCount = endOfOptions < 0 ? argc : int(std::min<qsizetype>(endOfOptions, argc));
    for (const QString &picture : parser.positionalArguments())
        commandLine.pictures << platform::nativeFileName(picture);
    // With no render option given this yields neither a request nor an error, and several pictures
    // pass; the limit of one holds for a render.
    RenderOptions render = readRenderOptions(parser, commandLine.pictures);
    if (!render.error.isEmpty()) {
        print(stderr, QStringLiteral("velmora: %1 See velmora --help.\n").arg(render.error));
        commandLine.exitStatus = 1;
        return commandLine;
    }
    commandLine.render = std::move(render.request);
    return commandLine;
}

} // namespace app
