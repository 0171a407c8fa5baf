#pragma once

#include <QString>

// How to reach the maker of both programs, shown in their about boxes.
QString MakerName();
QString MakerWebAddress();
QString MakerMailAddress();
