#ifndef VELMORA_BOARDLOG_H
#define VELMORA_BOARDLOG_H

#include <QLoggingCategory>

// How the board's changes reach the screen and why, told once where it is
// chosen or falls back: QT_LOGGING_RULES="velmora.board.info=true".
Q_DECLARE_LOGGING_CATEGORY(boardLog)

#endif
