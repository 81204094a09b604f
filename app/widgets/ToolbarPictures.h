// The 16 x 16 pictures of the five toolbar buttons, drawn in code, each with its own
// image for the disabled state.
#pragma once

#include <QIcon>

enum class TToolbarPicture { OpenPort, ClosePort, OpenFile, SaveFile, Exit };

QIcon ToolbarPicture(TToolbarPicture picture);
