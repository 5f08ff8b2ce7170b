/*
 * Opens a DVD title set or menu in a fixed order: the IFO is loaded and identified, its tables are
 * located, the catalogue is filled, the VOB files are joined into one source, the first video
 * packet is tested for scrambling and the cell table is built. The steps share their results
 * through the instance, above all ifo_kind, which picks the tables and the file names. A temporary
 * parser record serves the steps that read VOB data and is given back on success and failure
 * alike.
 */
#include "sources/dvd_title_set.h"

#include "core/resources.h"
#include "input/read_buffer.h"
#include "sources/dvd_catalogue.h"
#include "sources/dvd_cells.h"
#include "sources/dvd_scan.h"
#include "sources/dvd_vob_files.h"
#include "sources/ifo_image.h"
#include "sources/ifo_tables.h"
#include "sources/source_names.h"

namespace {

// The message for a domain whose tables are missing or lie outside the file.
const char* missing_domain_message(int32_t kind) {
    switch (kind) {
        case IFO_KIND_VMG: return "No VMGM present in the IFO file";
        case IFO_KIND_VTS_MENU: return "No VTSM present in the IFO file";
        default: return "No VTS present in the IFO file";
    }
}

// The two digits nn of a name VTS_nn_0.IFO (after the folder).
bool read_title_set_number(mpgdmux_instance* inst) {
    // folder_length gives the index where the file name starts, so the digits sit at 4 and 5 after
    // it; the length test covers both. VTS_05_0.IFO gives tens 0 and units 5, hence title set 5.
    const void* name = inst->source_name;
    const int32_t wide = inst->wide_name;
    const int32_t file = folder_length(name, wide);
    if (name_length(name, wide) - file < 6) return false;
    const uint32_t tens = name_char(name, wide, file + 4);
    const uint32_t units = name_char(name, wide, file + 5);
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return false;
    inst->title_set_number = int32_t((tens - '0') * 10 + (units - '0'));
    return true;
}

// First PGC of the domain and its attribute block; false when a table is
// missing or outside the image (reported).
bool find_domain(mpgdmux_instance* inst, uint64_t* attributes, uint64_t* first_pgc, int64_t* last_vobu) {
    const int32_t kind = inst->ifo_kind;
    uint32_t vobs = 0, table = 0;
    pgc_list list{};
    *last_vobu = 0;
    if (kind == IFO_KIND_VMG || kind == IFO_KIND_VTS_MENU) {
        const uint64_t table_word = kind == IFO_KIND_VMG ? 0xC8 : 0xD0;
        *attributes = 0x100;
        // A zero sector word means that the table or the VOBs are absent. It has to be tested
        // here, because sector 0 would otherwise resolve to the start of the IFO itself and be
        // read as a table.
        if (!ifo_u32(inst, table_word, &table) || !ifo_u32(inst, 0xC0, &vobs) || table == 0 || vobs == 0 ||
            !menu_pgc_list(inst, table_word, 0, &list) || list.count == 0) {
            report_error(inst, missing_domain_message(kind));
            return false;
        }
    } else {
        int32_t titles = 1;
        if (!title_count(inst, &titles)) {
            report_error(inst, missing_domain_message(kind));
            return false;
        }
        // Replaces the default of 1 set by open_with_reader, which later checks dvd_title against
        // this count.
        inst->file.info.num_titles = titles;
        if (!ifo_u32(inst, 0xCC, &table) || !ifo_u32(inst, 0xC4, &vobs) || table == 0 || vobs == 0) {
            report_error(inst, "No VTS's present in the IFO file");
            return false;
        }
        *attributes = 0x200;
        uint32_t last = 0;
        if (!title_pgc_list(inst, &list) || list.count == 0 || !last_vobu_sector(inst, &last)) {
            report_error(inst, missing_domain_message(kind));
            return false;
        }
        *last_vobu = last;
    }
    pgc_pointer first{};
    // The list is known not to be empty here, so entry 0 exists and its PGC stands for the whole
    // domain.
    if (!read_pgc_pointer(inst, list, 0, &first)) {
        report_error(inst, missing_domain_message(kind));
        return false;
    }
    *first_pgc = first.pgc;
    return true;
}

int32_t open_with_reader(mpgdmux_instance* inst, mpgdmux_parser* reader, int32_t* reader_created) {
    if (read_ifo_image(inst) != 0 || identify_ifo(inst) != 0) return 1;
    // The title set number is read before the switch to the menu kind, since the names of menu
    // VOBs contain it too. dvd_menu has no effect on the other kinds.
    if (inst->ifo_kind == IFO_KIND_VTS) {
        if (!read_title_set_number(inst)) {
            report_error(inst, "The IFO file name does not hold a title set number (VTS_nn_0.IFO)");
            return 1;
        }
        if (inst->settings.dvd_menu) inst->ifo_kind = IFO_KIND_VTS_MENU;
    }
    // These defaults must be in place before find_domain runs, because it overwrites num_titles
    // for a title domain; menus keep 1.
    file_info_struct& file = inst->file.info;
    file.num_programs = 1;
    file.num_titles = 1;
    file.num_angles = 1;
    file.system_stream_type = SYSTEM_STREAM_PS;
    if (inst->ifo_kind == IFO_KIND_RTR) {
        report_error(inst, "VRO not yet implemented");
        return 1;
    }

    uint64_t attributes = 0, first_pgc = 0;
    int64_t last_vobu = 0;
    if (!find_domain(inst, &attributes, &first_pgc, &last_vobu)) return 1;
    // The title opened is the one the cell table follows: dvd_title, or title
    // 1 for one out of range.
    const bool title_domain = inst->ifo_kind == IFO_KIND_VTS;
    int32_t title = inst->settings.dvd_title;
    if (title < 1 || title > file.num_titles) title = 1;
    // Menus have no title to follow, so the catalogue gets a null pointer for them instead of the
    // empty record.
    const title_streams played = title_domain ? read_title_streams(inst, title) : title_streams{};
    if (!fill_dvd_catalogue(inst, attributes, first_pgc, title_domain ? &played : nullptr)) {
        report_error(inst, missing_domain_message(inst->ifo_kind));
        return 1;
    }
    // Creates the reader that the scrambling test and the cell table use, so it must come before
    // both.
    if (add_vob_files(inst, reader, last_vobu, reader_created) != 0) return 1;

    // Nothing is ever decrypted: scrambled title sets are refused.
    if (first_video_scrambled(inst, reader)) {
        report_error(inst, "Encrypted files are not supported");
        return 1;
    }
    const int32_t cells = build_cell_table(inst, reader);
    // Only this result still needs a message; a plain failure was already reported while the table
    // was being built.
    if (cells == CELL_BUILD_OUTSIDE_IMAGE) report_error(inst, missing_domain_message(inst->ifo_kind));
    return cells == CELL_BUILD_OK ? 0 : 1;
}

}  // namespace

int32_t open_dvd_title_set(mpgdmux_instance* inst) {
    // The reader record holds whole route tables: too large for the host's stack.
    auto* reader = static_cast<mpgdmux_parser*>(host_alloc_zeroed(inst, uint32_t(sizeof(mpgdmux_parser))));
    if (!reader) {
        report_error(inst, "Unable to create a bitstream buffer");
        return 1;
    }
    // Stays 0 when opening stops before the reader exists, so that a merely zeroed record is not
    // released. When it is set, the release must come before the record holding the reader is
    // freed.
    int32_t reader_created = 0;
    const int32_t result = open_with_reader(inst, reader, &reader_created);
    if (reader_created) release_parser_reader(inst, reader);
    host_free(inst, reader);
    return result;
}
