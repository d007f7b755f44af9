#ifndef VELMORA_TESTS_SUPPORT_LOADWATCH_H
#define VELMORA_TESTS_SUPPORT_LOADWATCH_H

#include "ui/main/frmmain.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace support {

// Looks at the window's load progress every 5 ms while it lives, as a user
// watching it would: keeps every label it shows, in order, and presses its
// Cancel button whenever `wantsCancel` says so.
class LoadWatch
{
public:
    using Condition = std::function<bool(const QProgressDialog &progress)>;

    LoadWatch(frmMain &window, Condition wantsCancel)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, &window, [this, &window, wantsCancel = std::move(wantsCancel)] {
            auto *progress = window.findChild<QProgressDialog *>();
            if (!progress)
                return;
            if (labels_.value(labels_.size() - 1) != progress->labelText())
                labels_ << progress->labelText();
            if (wantsCancel && wantsCancel(*progress)) {
                if (auto *button = progress->findChild<QPushButton *>()) {
                    ++cancels_;
                    button->click();
                }
            }
        });
        timer_.start();
    }
    LoadWatch(const LoadWatch &) = delete;
    LoadWatch &operator=(const LoadWatch &) = delete;

    void stop() { timer_.stop(); }
    [[nodiscard]] const QStringList &labels() const { return labels_; }
    [[nodiscard]] int cancels() const { return cancels_; }

    // The progress window is up and its picture is being decoded.
    static bool whileOpening(const QProgressDialog &progress)
    {
        return progress.isVisible() && progress.labelText().startsWith(QLatin1String("Opening"));
    }

private:
    QTimer timer_;
    QStringList labels_;
    int cancels_ = 0;
};

} // namespace support

#endif
