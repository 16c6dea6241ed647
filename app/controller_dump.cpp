/*
 * Writes a text listing of every valid controller record in a table, one labelled value per line.
 * writeControllerDump opens the target through OwnedFileWriter in replace mode, relative to the
 * current folder, and wraps it in a DumpWriter. dumpController then walks each record in turn: its
 * header, its three SATA ports, the first RAID entry and that entry's three members. DumpWriter
 * formats each label and value and passes the finished line straight to the writer. Whether the
 * dump counts as written is decided only by the final commit.
 */
#include "app/controller_dump.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cstring>

#include "app/owned_file_writer.h"

namespace {

// Writes each line out the moment it is complete.
class DumpWriter {
public:
    explicit DumpWriter(OwnedFileWriter& file) : file_(file) {}

    // A rule of 41 dashes comes before each record and each element, and one more closes each
    // record.
    void separator() { line(QByteArray(41, '-')); }
    void heading(const char* label) { line(label); }

    template <class Number>
    void field(const char* label, Number value) {
        line(QByteArray(label) + QByteArray::number(value));
    }
    void text(const char* label, const char* bytes, std::size_t width) {
        line(QByteArray(label) + rawText(bytes, width));
    }

    // Element lines are led by the element's index.
    template <class Number>
    void field(int index, const char* label, Number value) {
        // The index is prefixed to the label, so port 1's capacity line reads "1 Capacity:"
        // followed by the number.
        field((QByteArray::number(index) + label).constData(), value);
    }
    void text(int index, const char* label, const char* bytes, std::size_t width) {
        text((QByteArray::number(index) + label).constData(), bytes, width);
    }

private:
    // The bytes up to the first zero byte or the end of the field, as they
    // stand: ATA strings keep their swapped pairs.
    static QByteArray rawText(const char* bytes, std::size_t width) {
        // A field filled to its full width with no zero byte is taken whole, and the scan never
        // reads past the field's end.
        const char* end = std::find(bytes, bytes + width, '\0');
        return QByteArray(bytes, end - bytes);
    }
    void line(const QByteArray& text) {
        // Unbuffered: each line goes out the moment it is complete. A line
        // that did not go out fails the commit.
        file_.write((text + '\n').toStdString());
    }

    OwnedFileWriter& file_;
};

void dumpController(DumpWriter& out, const ControllerStatusRecord& c) {
    out.separator();
    // The braces reject a narrowing conversion at compile time, so every field passed this way
    // must be a type that unsigned can hold without narrowing.
    out.field("ChipId:", unsigned{c.ChipId});
    out.text("DriveName:", c.DriveName, sizeof c.DriveName);
    out.field("Parent Ctl Idx:", unsigned{c.ParentCtlIdx});

    out.heading("Sata[]");
    for (int p = 0; p < 3; ++p) {
        const SataPortRecord& port = c.Sata[p];
        out.separator();
        out.field(p, " Capacity:", unsigned{port.Capacity});
        out.field(p, " CapacityOffset:", unsigned{port.CapacityOffset});
        out.field(p, " PairsafeSupport:", unsigned{port.PairsafeSupport});
        out.text(p, " ModelName:", port.ModelName, sizeof port.ModelName);
        out.field(p, " Page0MemberIndex:", unsigned{port.Page0MemberIndex});
        out.field(p, " Page0RaidIndex:", unsigned{port.Page0RaidIndex});
        out.field(p, " Page0State:", unsigned{port.Page0State});
    }

    out.heading("Raid[]");
    // Only Raid[0] is listed, labelled with index 0 like the port and member elements.
    const RAID_PORT& raid = c.Raid[0];
    const int r = 0;
    out.separator();
    out.field(r, " Capacity:", unsigned{raid.Capacity});
    out.field(r, " PairsafeSupport:", unsigned{raid.PairsafeSupport});
    out.field(r, " MarkLevel:", unsigned{raid.MarkLevel});
    out.field(r, " MarkMember:", unsigned{raid.MarkMember});
    out.field(r, " MarkType:", unsigned{raid.MarkType});
    out.text(r, " ModelName:", raid.ModelName, sizeof raid.ModelName);
    // The password bytes never reach the file: a non-empty password shows as eight asterisks
    // whatever its length, and an empty one as an empty value.
    const char* mask = raid.Password[0] != '\0' ? "********" : "";
    out.text(r, " Password:", mask, std::strlen(mask));
    out.field(r, " PortState:", unsigned{raid.PortState});
    out.field(r, " RaidLevel:", unsigned{raid.RaidLevel});
    out.field(r, " RaidMemberCount:", unsigned{raid.RaidMemberCount});
    out.field(r, " RaidStatus:", unsigned{raid.RaidStatus});
    out.text(r, " SerialNumber:", raid.SerialNumber, sizeof raid.SerialNumber);

    out.heading("RaidMember[]");
    for (int m = 0; m < 3; ++m) {
        const RaidMemberRecord& member = raid.RaidMember[m];
        out.separator();
        out.field(m, " Lba48BitSupport:", unsigned{member.Lba48BitSupport});
        out.field(m, " Ready:", unsigned{member.Ready});
        out.field(m, " SATABase:", unsigned{member.SATABase});
        out.field(m, " SATAPage:", unsigned{member.SATAPage});
        out.field(m, " SATAPort:", unsigned{member.SATAPort});
        out.field(m, " SATASize:", unsigned{member.SATASize});
    }
    out.separator();
}

}  // namespace

bool writeControllerDump(const ControllerTable& table, const QString& fileName) {
    // Relative names resolve against the current folder's descriptor, AT_FDCWD, not against a path
    // built from its name.
    const FolderHandle currentFolder = FolderHandle::current();
    OwnedFileWriter file = OwnedFileWriter::openInPlace(
        currentFolder, QFile::encodeName(fileName).toStdString(), OwnedFileWriter::Mode::Replace);
    file.reportRefusal();
    if (!file.isOpen()) return false;
    DumpWriter out(file);
    // A count below zero or above the four-entry table is clamped: count 7 dumps entries 0 to 3,
    // and -1 dumps nothing.
    const int count = std::clamp(table.count, 0, kMaxTableControllers);
    for (int c = 0; c < count; ++c) dumpController(out, table.controllers[c].Status);
    // Lines go out as the records are walked, and only commit reports whether the whole dump
    // succeeded.
    return file.commit();
}
