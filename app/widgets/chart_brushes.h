// The fills that the capacity charts of both pages share.
#pragma once

#include <QBrush>
#include <cstdint>

// A disk bar: the grey of the pages' caption bars.
QBrush diskBarBrush();
// A RAID volume's part of a bar: its chart colour fading to cornsilk.
QBrush volumeBarBrush(uint8_t raid);
// A RAID volume's slice of a disk pie: cornsilk out to its chart colour.
QBrush volumePieBrush(uint8_t raid);
// Space that no volume uses.
QBrush unusedSpaceBrush();
