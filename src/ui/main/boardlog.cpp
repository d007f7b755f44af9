/*
 * Info messages on this category stay silent until a logging rule enables them.
 */
#include "ui/main/boardlog.h"

Q_LOGGING_CATEGORY(boardLog, "velmora.board", QtWarningMsg)
