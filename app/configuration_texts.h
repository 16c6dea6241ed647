// The configuration page's help texts, indexed by mode id (0 is the page's
// introduction), and the confirmation questions asked before a configuration
// is applied. Internal linkage: each including unit holds its own copy.
#pragma once

#include <QString>

static const QString ModeHelpTexts[5] = {
    QStringLiteral(
        "In this page, you could either configure Duoflex by pressing one of the buttons shown in the "
        "left sub-window or simply press the <Change Password> button to change the password for the "
        "current setup.\n\nThe following table and disk chart show the current Duoflex setup and disk "
        "status."),
    QStringLiteral(
        "Stripe mode allows two hard disks to access data simultaneously. The dual channel design can "
        "largely enhance hard disk transfer rate."),
    QStringLiteral(
        "Mirror mode allows one hard disk to back up the other hard disk automatically. The special "
        "design can save your vital data even if one hard disk damaged."),
    QStringLiteral(
        "JBOD mode allows you to combine the disk space of two hard disks to a big hard disk. The "
        "special design can make two hard disks shown as a big hard disk and the big space could be "
        "used on the fly."),
    QStringLiteral(
        "Normal mode allows you to use the SATA_E1 (port 0) and SATA_E2 (port 1) SATA connectors as "
        "normal SATA connectors."),
};

static constexpr char kEraseBothDisksText[] =
    "This setup will erase all original data in the both hard disks. Ensure to back up all data in the "
    "hard disks before using this setup.\nDo you want to continue it?";

// Entry 0 is never shown; entries 3, 4 and 5 repeat entry 1.
static const QString ConfirmTexts[6] = {
    QStringLiteral("It will change the password for the specified setup.\nDo you want to continue it?"),
    QString::fromLatin1(kEraseBothDisksText),
    QStringLiteral(
        "This setup will erase all original data in the hard disk connected to the SATA_E2 (port 1) "
        "connector. Ensure to back up all data in the hard disk before using this setup.\nDo you want "
        "to continue it?"),
    QString::fromLatin1(kEraseBothDisksText),
    QString::fromLatin1(kEraseBothDisksText),
    QString::fromLatin1(kEraseBothDisksText),
};

// Why nothing was written although the user confirmed: the configuration
// thread found other bridges or disks than the user saw, right before it
// would have written (while the question was open or after Yes).
static const QString BridgesChangedText = QStringLiteral(
    "The RAID bridges changed before the configuration could be written, so nothing was written.\n"
    "Please look at the configuration again and try once more.");
// The password is checked against the bridge as the dialog closes.
static const QString PasswordBridgesChangedText = QStringLiteral(
    "The RAID bridges changed while the question was open, so nothing was written.\nPlease look at the "
    "configuration again and try once more.");

// %1: the disk ("Disk0"), or the volume's mode ("Stripe"). The setup
// records sectors in 32 bits: 2^32 sectors, 2 TiB, is already too many.
static const QString DiskBeyondLimitText = QStringLiteral(
    "%1 holds 2 TiB or more, which this bridge's RAID setup cannot describe. Nothing was written.");
static const QString VolumeBeyondLimitText = QStringLiteral(
    "A %1 volume of these disks would hold 2 TiB or more, which this bridge's RAID setup cannot "
    "describe. Nothing was written.");
