// Every keyword as device files spell it, written out once here rather than derived from the
// scanner: its spelling (full stops in baud rates, hyphens, no leading underscore), and whether
// it is known anywhere on a line or only where a line starts.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "gsd_test_scan.h"

namespace {

// line_start keywords are known only as the first word of a line, after any spaces or tabs.
// anywhere keywords are also known after another word on the same line.
enum where { line_start, anywhere };

// One row of the spelling table: the token the scanner must report, the text that must produce it,
// and where on a line that text is recognised.
struct keyword {
  // Compared with gsd_token::code from gsd_scan. Token names that start with an underscore belong
  // to keywords spelled with a leading digit, because a C++ identifier cannot start with one.
  int token;
  // The upper-case spelling exactly as files use it, full stops and hyphens included. lower() and
  // alternating() derive the other cases from it, and "#PROFIBUS_DP" keeps its '#' because tolower
  // leaves it unchanged.
  const char* spelling;
  where place;
};

// Every row goes through each test below. TheTableNamesEveryKeywordOnce fixes the row count at
// 274, so adding a keyword also means raising that number. Full stops appear in the baud-rate
// parts such as 9.6, 187.5 and 1.5M. Hyphens appear in JOKERBLOCK-DEF, TBASE-DP, TBASE-IO,
// TDP-MIN, TDP-MAX, TI-MIN and TO-MIN. The anywhere rows are gathered at the end.
const std::vector<keyword> keywords{
    {PROFIBUS_DP, "#PROFIBUS_DP", line_start},
    {RELATED_CFG_IDENTIFIER, "RELATED_CFG_IDENTIFIER", line_start},
    {IO_DIRECTION, "IO_DIRECTION", line_start},
    {LENGTH, "LENGTH", line_start},
    {CONSISTENCY, "CONSISTENCY", line_start},
    {PUBLISHER_ALLOWED, "PUBLISHER_ALLOWED", line_start},
    {DP_MASTER_ALLOWED, "DP_MASTER_ALLOWED", line_start},
    {MODULE, "MODULE", line_start},
    {ENDMODULE, "ENDMODULE", line_start},
    {GSD_REVISION, "GSD_REVISION", line_start},
    {VENDOR_NAME, "VENDOR_NAME", line_start},
    {MODEL_NAME, "MODEL_NAME", line_start},
    {REVISION, "REVISION", line_start},
    {REVISION_NUMBER, "REVISION_NUMBER", line_start},
    {IDENT_NUMBER, "IDENT_NUMBER", line_start},
    {PROTOCOL_IDENT, "PROTOCOL_IDENT", line_start},
    {STATION_TYPE, "STATION_TYPE", line_start},
    {FMS_SUPP, "FMS_SUPP", line_start},
    {HARDWARE_RELEASE, "HARDWARE_RELEASE", line_start},
    {SOFTWARE_RELEASE, "SOFTWARE_RELEASE", line_start},
    {_9_6_SUPP, "9.6_SUPP", line_start},
    {_19_2_SUPP, "19.2_SUPP", line_start},
    {_31_25_SUPP, "31.25_SUPP", line_start},
    {_45_45_SUPP, "45.45_SUPP", line_start},
    {_93_75_SUPP, "93.75_SUPP", line_start},
    {_187_5_SUPP, "187.5_SUPP", line_start},
    {_500_SUPP, "500_SUPP", line_start},
    {_1_5M_SUPP, "1.5M_SUPP", line_start},
    {_3M_SUPP, "3M_SUPP", line_start},
    {_6M_SUPP, "6M_SUPP", line_start},
    {_12M_SUPP, "12M_SUPP", line_start},
    {MAXTSDR_9_6, "MAXTSDR_9.6", line_start},
    {MAXTSDR_19_2, "MAXTSDR_19.2", line_start},
    {MAXTSDR_31_25, "MAXTSDR_31.25", line_start},
    {MAXTSDR_45_45, "MAXTSDR_45.45", line_start},
    {MAXTSDR_93_75, "MAXTSDR_93.75", line_start},
    {MAXTSDR_187_5, "MAXTSDR_187.5", line_start},
    {MAXTSDR_500, "MAXTSDR_500", line_start},
    {MAXTSDR_1_5M, "MAXTSDR_1.5M", line_start},
    {MAXTSDR_3M, "MAXTSDR_3M", line_start},
    {MAXTSDR_6M, "MAXTSDR_6M", line_start},
    {MAXTSDR_12M, "MAXTSDR_12M", line_start},
    {REDUNDANCY, "REDUNDANCY", line_start},
    {REPEATER_CTRL_SIG, "REPEATER_CTRL_SIG", line_start},
    {_24V_PINS, "24V_PINS", line_start},
    {IMPLEMENTATION_TYPE, "IMPLEMENTATION_TYPE", line_start},
    {BITMAP_DEVICE, "BITMAP_DEVICE", line_start},
    {BITMAP_DIAG, "BITMAP_DIAG", line_start},
    {BITMAP_SF, "BITMAP_SF", line_start},
    {MASTER_FREEZE_MODE_SUPP, "MASTER_FREEZE_MODE_SUPP", line_start},
    {MASTER_SYNC_MODE_SUPP, "MASTER_SYNC_MODE_SUPP", line_start},
    {MASTER_FAIL_SAFE_SUPP, "MASTER_FAIL_SAFE_SUPP", line_start},
    {DOWNLOAD_SUPP, "DOWNLOAD_SUPP", line_start},
    {UPLOAD_SUPP, "UPLOAD_SUPP", line_start},
    {ACT_PARA_BRCT_SUPP, "ACT_PARA_BRCT_SUPP", line_start},
    {INFO_TEXT, "INFO_TEXT", line_start},
    {ACT_PARAM_SUPP, "ACT_PARAM_SUPP", line_start},
    {MAX_MPS_LENGTH, "MAX_MPS_LENGTH", line_start},
    {MAX_LSDU_MM, "MAX_LSDU_MM", line_start},
    {MAX_LSDU_MS, "MAX_LSDU_MS", line_start},
    {MIN_POLL_TIMEOUT, "MIN_POLL_TIMEOUT", line_start},
    {TRDY_9_6, "TRDY_9.6", line_start},
    {TRDY_19_2, "TRDY_19.2", line_start},
    {TRDY_31_25, "TRDY_31.25", line_start},
    {TRDY_45_45, "TRDY_45.45", line_start},
    {TRDY_93_75, "TRDY_93.75", line_start},
    {TRDY_187_5, "TRDY_187.5", line_start},
    {TRDY_500, "TRDY_500", line_start},
    {TRDY_1_5M, "TRDY_1.5M", line_start},
    {TRDY_3M, "TRDY_3M", line_start},
    {TRDY_6M, "TRDY_6M", line_start},
    {TRDY_12M, "TRDY_12M", line_start},
    {TQUI_9_6, "TQUI_9.6", line_start},
    {TQUI_19_2, "TQUI_19.2", line_start},
    {TQUI_31_25, "TQUI_31.25", line_start},
    {TQUI_45_45, "TQUI_45.45", line_start},
    {TQUI_93_75, "TQUI_93.75", line_start},
    {TQUI_187_5, "TQUI_187.5", line_start},
    {TQUI_500, "TQUI_500", line_start},
    {TQUI_1_5M, "TQUI_1.5M", line_start},
    {TQUI_3M, "TQUI_3M", line_start},
    {TQUI_6M, "TQUI_6M", line_start},
    {TQUI_12M, "TQUI_12M", line_start},
    {TSET_9_6, "TSET_9.6", line_start},
    {TSET_19_2, "TSET_19.2", line_start},
    {TSET_31_25, "TSET_31.25", line_start},
    {TSET_45_45, "TSET_45.45", line_start},
    {TSET_93_75, "TSET_93.75", line_start},
    {TSET_187_5, "TSET_187.5", line_start},
    {TSET_500, "TSET_500", line_start},
    {TSET_1_5M, "TSET_1.5M", line_start},
    {TSET_3M, "TSET_3M", line_start},
    {TSET_6M, "TSET_6M", line_start},
    {TSET_12M, "TSET_12M", line_start},
    {TSDI_9_6, "TSDI_9.6", line_start},
    {TSDI_19_2, "TSDI_19.2", line_start},
    {TSDI_31_25, "TSDI_31.25", line_start},
    {TSDI_45_45, "TSDI_45.45", line_start},
    {TSDI_93_75, "TSDI_93.75", line_start},
    {TSDI_187_5, "TSDI_187.5", line_start},
    {TSDI_500, "TSDI_500", line_start},
    {TSDI_1_5M, "TSDI_1.5M", line_start},
    {TSDI_3M, "TSDI_3M", line_start},
    {TSDI_6M, "TSDI_6M", line_start},
    {TSDI_12M, "TSDI_12M", line_start},
    {LAS_LEN, "LAS_LEN", line_start},
    {MAX_SLAVES_SUPP, "MAX_SLAVES_SUPP", line_start},
    {MAX_MASTER_INPUT_LEN, "MAX_MASTER_INPUT_LEN", line_start},
    {MAX_MASTER_OUTPUT_LEN, "MAX_MASTER_OUTPUT_LEN", line_start},
    {MAX_MASTER_DATA_LEN, "MAX_MASTER_DATA_LEN", line_start},
    {DPV1_MASTER, "DPV1_MASTER", line_start},
    {DPV1_CONFORMANCE_CLASS, "DPV1_CONFORMANCE_CLASS", line_start},
    {C1_MASTER_READ_WRITE_SUPP, "C1_MASTER_READ_WRITE_SUPP", line_start},
    {MASTER_DPV1_ALARM_SUPP, "MASTER_DPV1_ALARM_SUPP", line_start},
    {MASTER_DIAGNOSTIC_ALARM_SUPP, "MASTER_DIAGNOSTIC_ALARM_SUPP", line_start},
    {MASTER_PROCESS_ALARM_SUPP, "MASTER_PROCESS_ALARM_SUPP", line_start},
    {MASTER_PULL_PLUG_ALARM_SUPP, "MASTER_PULL_PLUG_ALARM_SUPP", line_start},
    {MASTER_STATUS_ALARM_SUPP, "MASTER_STATUS_ALARM_SUPP", line_start},
    {MASTER_UPDATE_ALARM_SUPP, "MASTER_UPDATE_ALARM_SUPP", line_start},
    {MASTER_MANUFACTURER_SPECIFIC_ALARM_SUPP, "MASTER_MANUFACTURER_SPECIFIC_ALARM_SUPP", line_start},
    {MASTER_EXTRA_ALARM_SAP_SUPP, "MASTER_EXTRA_ALARM_SAP_SUPP", line_start},
    {MASTER_ALARM_SEQUENCE_MODE, "MASTER_ALARM_SEQUENCE_MODE", line_start},
    {MASTER_ALARM_TYPE_MODE_SUPP, "MASTER_ALARM_TYPE_MODE_SUPP", line_start},
    {X_MASTER_PRM_SAP_SUPP, "X_MASTER_PRM_SAP_SUPP", line_start},
    {DXB_MASTER_SUPP, "DXB_MASTER_SUPP", line_start},
    {ISOCHRON_MODE_SYNCHRONISED, "ISOCHRON_MODE_SYNCHRONISED", line_start},
    {FREEZE_MODE_SUPP, "FREEZE_MODE_SUPP", line_start},
    {SYNC_MODE_SUPP, "SYNC_MODE_SUPP", line_start},
    {AUTO_BAUD_SUPP, "AUTO_BAUD_SUPP", line_start},
    {SET_SLAVE_ADD_SUPP, "SET_SLAVE_ADD_SUPP", line_start},
    {USER_PRM_DATA_LEN, "USER_PRM_DATA_LEN", line_start},
    {USER_PRM_DATA, "USER_PRM_DATA", line_start},
    {MIN_SLAVE_INTERVALL, "MIN_SLAVE_INTERVALL", line_start},
    {MODULAR_STATION, "MODULAR_STATION", line_start},
    {MAX_MODULE, "MAX_MODULE", line_start},
    {MAX_INPUT_LEN, "MAX_INPUT_LEN", line_start},
    {MAX_OUTPUT_LEN, "MAX_OUTPUT_LEN", line_start},
    {MAX_DATA_LEN, "MAX_DATA_LEN", line_start},
    {FAIL_SAFE, "FAIL_SAFE", line_start},
    {FAIL_SAFE_REQUIRED, "FAIL_SAFE_REQUIRED", line_start},
    {DIAG_UPDATE_DELAY, "DIAG_UPDATE_DELAY", line_start},
    {MAX_DIAG_DATA_LEN, "MAX_DIAG_DATA_LEN", line_start},
    {MODUL_OFFSET, "MODUL_OFFSET", line_start},
    {MAX_USER_PRM_DATA_LEN, "MAX_USER_PRM_DATA_LEN", line_start},
    {SLAVE_FAMILY, "SLAVE_FAMILY", line_start},
    {PRM_BLOCK_STRUCTURE_SUPP, "PRM_BLOCK_STRUCTURE_SUPP", line_start},
    {PRM_BLOCK_STRUCTURE_REQ, "PRM_BLOCK_STRUCTURE_REQ", line_start},
    {JOKERBLOCK_SUPP, "JOKERBLOCK_SUPP", line_start},
    {JOKERBLOCK_DEF, "JOKERBLOCK-DEF", line_start},
    {PRMCMD_SUPP, "PRMCMD_SUPP", line_start},
    {SLAVE_MAX_SWITCH_OVER_TIME, "SLAVE_MAX_SWITCH_OVER_TIME", line_start},
    {SLAVE_REDUNDANCY_SUPP, "SLAVE_REDUNDANCY_SUPP", line_start},
    {IDENT_MAINTENANCE_SUPP, "IDENT_MAINTENANCE_SUPP", line_start},
    {TIME_SYNC_SUPP, "TIME_SYNC_SUPP", line_start},
    {JOKERBLOCK_TYPE, "JOKERBLOCK_TYPE", line_start},
    {END_JOKERBLOCK_TYPE, "END_JOKERBLOCK_TYPE", line_start},
    {JOKERBLOCK_SLOT, "JOKERBLOCK_SLOT", line_start},
    {JOKERBLOCK_LOCATION, "JOKERBLOCK_LOCATION", line_start},
    {DPV1_SLAVE, "DPV1_SLAVE", line_start},
    {C1_READ_WRITE_SUPP, "C1_READ_WRITE_SUPP", line_start},
    {C2_READ_WRITE_SUPP, "C2_READ_WRITE_SUPP", line_start},
    {C1_MAX_DATA_LEN, "C1_MAX_DATA_LEN", line_start},
    {C2_MAX_DATA_LEN, "C2_MAX_DATA_LEN", line_start},
    {C1_RESPONSE_TIMEOUT, "C1_RESPONSE_TIMEOUT", line_start},
    {C2_RESPONSE_TIMEOUT, "C2_RESPONSE_TIMEOUT", line_start},
    {C1_READ_WRITE_REQUIRED, "C1_READ_WRITE_REQUIRED", line_start},
    {C2_READ_WRITE_REQUIRED, "C2_READ_WRITE_REQUIRED", line_start},
    {C2_MAX_COUNT_CHANNELS, "C2_MAX_COUNT_CHANNELS", line_start},
    {MAX_INITIATE_PDU_LENGTH, "MAX_INITIATE_PDU_LENGTH", line_start},
    {EXTRA_ALARM_SAP_SUPP, "EXTRA_ALARM_SAP_SUPP", line_start},
    {ALARM_SEQUENCE_MODE_COUNT, "ALARM_SEQUENCE_MODE_COUNT", line_start},
    {ALARM_TYPE_MODE_SUPP, "ALARM_TYPE_MODE_SUPP", line_start},
    {DPV1_DATA_TYPES, "DPV1_DATA_TYPES", line_start},
    {WD_BASE_1MS_SUPP, "WD_BASE_1MS_SUPP", line_start},
    {CHECK_CFG_MODE, "CHECK_CFG_MODE", line_start},
    {UNIT_DIAG_BIT, "UNIT_DIAG_BIT", line_start},
    {UNIT_DIAG_NOT_BIT, "UNIT_DIAG_NOT_BIT", line_start},
    {UNIT_DIAG_BIT_HELP, "UNIT_DIAG_BIT_HELP", line_start},
    {UNIT_DIAG_NOT_BIT_HELP, "UNIT_DIAG_NOT_BIT_HELP", line_start},
    {UNIT_DIAG_AREA_END, "UNIT_DIAG_AREA_END", line_start},
    {UNIT_DIAG_AREA, "UNIT_DIAG_AREA", line_start},
    {X_PRM_SAP_SUPP, "X_PRM_SAP_SUPP", line_start},
    {X_MAX_USER_PRM_DATA_LEN, "X_MAX_USER_PRM_DATA_LEN", line_start},
    {X_EXT_USER_PRM_DATA_REF, "X_EXT_USER_PRM_DATA_REF", line_start},
    {X_EXT_USER_PRM_DATA_CONST, "X_EXT_USER_PRM_DATA_CONST", line_start},
    {X_PRM_BLOCK_STRUCTURE_SUPP, "X_PRM_BLOCK_STRUCTURE_SUPP", line_start},
    {SLOTDEFINITION, "SLOTDEFINITION", line_start},
    {ENDSLOTDEFINITION, "ENDSLOTDEFINITION", line_start},
    {SLOT, "SLOT", line_start},
    {PHYSICAL_INTERFACE, "PHYSICAL_INTERFACE", line_start},
    {END_PHYSICAL_INTERFACE, "END_PHYSICAL_INTERFACE", line_start},
    {TRANSMISSION_DELAY_9_6, "TRANSMISSION_DELAY_9.6", line_start},
    {TRANSMISSION_DELAY_19_2, "TRANSMISSION_DELAY_19.2", line_start},
    {TRANSMISSION_DELAY_31_25, "TRANSMISSION_DELAY_31.25", line_start},
    {TRANSMISSION_DELAY_45_45, "TRANSMISSION_DELAY_45.45", line_start},
    {TRANSMISSION_DELAY_93_75, "TRANSMISSION_DELAY_93.75", line_start},
    {TRANSMISSION_DELAY_187_5, "TRANSMISSION_DELAY_187.5", line_start},
    {TRANSMISSION_DELAY_500, "TRANSMISSION_DELAY_500", line_start},
    {TRANSMISSION_DELAY_1_5M, "TRANSMISSION_DELAY_1.5M", line_start},
    {TRANSMISSION_DELAY_3M, "TRANSMISSION_DELAY_3M", line_start},
    {TRANSMISSION_DELAY_6M, "TRANSMISSION_DELAY_6M", line_start},
    {TRANSMISSION_DELAY_12M, "TRANSMISSION_DELAY_12M", line_start},
    {REACTION_DELAY_9_6, "REACTION_DELAY_9.6", line_start},
    {REACTION_DELAY_19_2, "REACTION_DELAY_19.2", line_start},
    {REACTION_DELAY_31_25, "REACTION_DELAY_31.25", line_start},
    {REACTION_DELAY_45_45, "REACTION_DELAY_45.45", line_start},
    {REACTION_DELAY_93_75, "REACTION_DELAY_93.75", line_start},
    {REACTION_DELAY_187_5, "REACTION_DELAY_187.5", line_start},
    {REACTION_DELAY_500, "REACTION_DELAY_500", line_start},
    {REACTION_DELAY_1_5M, "REACTION_DELAY_1.5M", line_start},
    {REACTION_DELAY_3M, "REACTION_DELAY_3M", line_start},
    {REACTION_DELAY_6M, "REACTION_DELAY_6M", line_start},
    {REACTION_DELAY_12M, "REACTION_DELAY_12M", line_start},
    {SUBSYS_DIR_INDEX, "SUBSYS_DIR_INDEX", line_start},
    {ISOCHRON_MODE_SUPP, "ISOCHRON_MODE_SUPP", line_start},
    {ISOCHRON_MODE_REQUIRED, "ISOCHRON_MODE_REQUIRED", line_start},
    {T_PLL_W_MAX, "T_PLL_W_MAX", line_start},
    {TBASE_DP, "TBASE-DP", line_start},
    {TDP_MIN, "TDP-MIN", line_start},
    {TDP_MAX, "TDP-MAX", line_start},
    {TBASE_IO, "TBASE-IO", line_start},
    {TI_MIN, "TI-MIN", line_start},
    {TO_MIN, "TO-MIN", line_start},
    {DXB_SUBSCRIBERTABLE_BLOCK_LOCATION, "DXB_SUBSCRIBERTABLE_BLOCK_LOCATION", line_start},
    {DXB_MAX_DATA_LENGTH, "DXB_MAX_DATA_LENGTH", line_start},
    {DXB_MAX_LINK_COUNT, "DXB_MAX_LINK_COUNT", line_start},
    {SUBSCRIBER_SUPP, "SUBSCRIBER_SUPP", line_start},
    {PUBLISHER_SUPP, "PUBLISHER_SUPP", line_start},
    {X_VALUE, "X_VALUE", line_start},
    {X_VALUE_HELP, "X_VALUE_HELP", line_start},
    {X_UNIT_DIAG_AREA, "X_UNIT_DIAG_AREA", line_start},
    {X_UNIT_DIAG_AREA_END, "X_UNIT_DIAG_AREA_END", line_start},
    {X_UNIT_DIAG_BIT, "X_UNIT_DIAG_BIT", line_start},
    {X_UNIT_DIAG_NOT_BIT, "X_UNIT_DIAG_NOT_BIT", line_start},
    {X_UNIT_DIAG_BIT_HELP, "X_UNIT_DIAG_BIT_HELP", line_start},
    {X_UNIT_DIAG_NOT_BIT_HELP, "X_UNIT_DIAG_NOT_BIT_HELP", line_start},
    {UNITDIAGTYPE, "UNITDIAGTYPE", line_start},
    {ENDUNITDIAGTYPE, "ENDUNITDIAGTYPE", line_start},
    {MAX_IPARAMETER_SIZE, "MAX_IPARAMETER_SIZE", anywhere},
    {F_IO_STRUCTUREDESCVERSION, "F_IO_STRUCTUREDESCVERSION", anywhere},
    {F_IO_STRUCTUREDESCCRC, "F_IO_STRUCTUREDESCCRC", anywhere},
    {VALUE, "VALUE", anywhere},
    {VALUE_HELP, "VALUE_HELP", anywhere},
    {PRMTEXT, "PRMTEXT", anywhere},
    {ENDPRMTEXT, "ENDPRMTEXT", anywhere},
    {PRM_TEXT_REF, "PRM_TEXT_REF", anywhere},
    {TEXT, "TEXT", anywhere},
    {CHANNEL_DIAG, "CHANNEL_DIAG", anywhere},
    {CHANNEL_DIAG_HELP, "CHANNEL_DIAG_HELP", anywhere},
    {EXT_USER_PRM_DATA_REF, "EXT_USER_PRM_DATA_REF", anywhere},
    {F_EXT_USER_PRM_DATA_CONST, "F_EXT_USER_PRM_DATA_CONST", anywhere},
    {F_EXT_USER_PRM_DATA_REF, "F_EXT_USER_PRM_DATA_REF", anywhere},
    {DIAGNOSTIC_ALARM_REQUIRED, "DIAGNOSTIC_ALARM_REQUIRED", anywhere},
    {PROCESS_ALARM_REQUIRED, "PROCESS_ALARM_REQUIRED", anywhere},
    {PULL_PLUG_ALARM_REQUIRED, "PULL_PLUG_ALARM_REQUIRED", anywhere},
    {STATUS_ALARM_REQUIRED, "STATUS_ALARM_REQUIRED", anywhere},
    {UPDATE_ALARM_REQUIRED, "UPDATE_ALARM_REQUIRED", anywhere},
    {EXT_MODULE_PRM_DATA_LEN, "EXT_MODULE_PRM_DATA_LEN", anywhere},
    {X_EXT_MODULE_PRM_DATA_LEN, "X_EXT_MODULE_PRM_DATA_LEN", anywhere},
    {F_PARAMDESCCRC, "F_PARAMDESCCRC", anywhere},
    {MANUFACTURER_SPECIFIC_ALARM_REQUIRED, "MANUFACTURER_SPECIFIC_ALARM_REQUIRED", anywhere},
    {F_EXT_MODULE_PRM_DATA_LEN, "F_EXT_MODULE_PRM_DATA_LEN", anywhere},
    {DATA_AREA_BEG, "DATA_AREA_BEG", anywhere},
    {DATA_AREA_END, "DATA_AREA_END", anywhere},
    {AREA_NAME, "AREA_NAME", anywhere},
    {DATA_TYPE, "DATA_TYPE", anywhere},
    {DIAGNOSTIC_ALARM_SUPP, "DIAGNOSTIC_ALARM_SUPP", anywhere},
    {PROCESS_ALARM_SUPP, "PROCESS_ALARM_SUPP", anywhere},
    {PULL_PLUG_ALARM_SUPP, "PULL_PLUG_ALARM_SUPP", anywhere},
    {STATUS_ALARM_SUPP, "STATUS_ALARM_SUPP", anywhere},
    {UPDATE_ALARM_SUPP, "UPDATE_ALARM_SUPP", anywhere},
    {MANUFACTURER_SPECIFIC_ALARM_SUPP, "MANUFACTURER_SPECIFIC_ALARM_SUPP", anywhere},
    {SUBSYS_MODULE_DIR_INDEX, "SUBSYS_MODULE_DIR_INDEX", anywhere},
    {EXT_USER_PRM_DATA_CONST, "EXT_USER_PRM_DATA_CONST", anywhere},
};

// Takes its argument by value and lowers every character. The unsigned char cast keeps tolower
// defined for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lowers positions 0, 2, 4 and so on, so "VALUE" becomes "vAlUe" while "#PROFIBUS_DP" keeps its
// '#' at position 0.
std::string alternating(std::string s) {
  for (std::size_t i = 0; i < s.size(); i += 2) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

// Scans the text and reports whether the token appears at any position in the output, so other
// tokens before or after it do not matter.
bool yields(const std::string& text, int token) {
  for (const gsd_token& t : gsd_scan(text).tokens)
    if (t.code == token) return true;
  return false;
}

// Duplicates collapse in the set, so equal sizes mean no token code appears in two rows.
TEST(GsdKeywordSpelling, TheTableNamesEveryKeywordOnce) {
  std::set<int> tokens;
  for (const keyword& k : keywords) tokens.insert(k.token);
  EXPECT_EQ(tokens.size(), keywords.size());
  // Pins the table size, so a row removed by mistake is caught as well as one added twice.
  EXPECT_EQ(keywords.size(), 274u);
}

TEST(GsdKeywordSpelling, AnyCaseAndIndentationAtTheStartOfALine) {
  // Tries eight texts per keyword: exact, lower and alternating case, two spaces, a tab, mixed
  // blanks, after a comment line, and after a line "x" ended by CR LF with a tab before the
  // keyword and a value after it.
  for (const keyword& k : keywords) {
    const std::string s = k.spelling;
    for (const std::string& text : {s, lower(s), alternating(s), "  " + s, "\t" + lower(s), " \t " + alternating(s),
                                    "; comment\n" + s, "x\r\n\t" + s + " = 1"}) {
      // Keeps its own copy of the tokens, so front() below reads from a vector that outlives the
      // scan result.
      const std::vector<gsd_token> tokens = gsd_scan(text).tokens;
      // ASSERT stops this keyword before front() is read on an empty vector.
      ASSERT_FALSE(tokens.empty()) << text;
      // Only the first token is checked, so the " = 1" tail may add more. Keyword tokens carry
      // empty text, and nothing from the comment line or the "x" line may come before the keyword.
      EXPECT_EQ(tokens.front(), (gsd_token{k.token, ""})) << text;
    }
  }
}

TEST(GsdKeywordSpelling, AfterAnotherWordOnlyTheAnywhereKeywordsAreKnown) {
  for (const keyword& k : keywords) {
    // "Foo " puts the keyword after another word on the same line, e.g. "Foo VALUE = 1".
    const std::string text = std::string("Foo ") + k.spelling + " = 1";
    // Expected true only for anywhere rows: a line_start keyword in that position must not be
    // reported at all.
    EXPECT_EQ(yields(text, k.token), k.place == anywhere) << text;
    // A line that ended in a carriage return alone has not ended.
    EXPECT_EQ(yields(std::string("Foo\r") + k.spelling, k.token), k.place == anywhere) << k.spelling;
  }
}

TEST(GsdKeywordSpelling, UnderscoreInPlaceOfAFullStopOrHyphenIsNoKeyword) {
  for (const keyword& k : keywords) {
    // Turns each full stop and hyphen into an underscore, e.g. "MAXTSDR_9.6" to "MAXTSDR_9_6" and
    // "TDP-MIN" to "TDP_MIN"; the altered text must not yield the row's token.
    std::string s = k.spelling;
    bool changed = false;
    for (char& c : s) {
      if (c == '.' || c == '-') {
        c = '_';
        changed = true;
      }
    }
    // Rows with neither character stay unchanged and are skipped, because their text is still the
    // keyword itself.
    if (changed) {
      // Only the row's own token is checked, so the altered text may still yield some other token.
      EXPECT_FALSE(yields(s, k.token)) << s;
    }
  }
}

TEST(GsdKeywordSpelling, FurtherLettersAreDropped) {
  for (const keyword& k : keywords) {
    // Appends "qq" with no separator, e.g. "VALUEqq". The scan must give exactly the keyword
    // token, so the extra letters neither block the match nor add a token of their own.
    const std::vector<gsd_token> tokens = gsd_scan(std::string(k.spelling) + "qq").tokens;
    EXPECT_EQ(tokens, (std::vector<gsd_token>{{k.token, ""}})) << k.spelling;
  }
}

}  // namespace
