#pragma once

#include <QIcon>
#include <QList>

// The viewer's fifteen pictures (row states and menu items), painted for 16 x 16 and its
// double size; the indexes are those of LedgerRow::Image.
QList<QIcon> LedgerImageList();
