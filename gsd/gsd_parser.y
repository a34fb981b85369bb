/* Grammar of GSD device-description files. Every action calls one operation of gsd_device;
   inner rules reduce first, so a block's lines are stored before the block is closed. */

%define api.prefix {yygsd_}
%define parse.error verbose
%parse-param {gsd_device* dev}

%code requires {
#include <string>
class gsd_device;
/* Every symbol carries one text. Not trivially copyable, so the stacks are never relocated. */
#define YYGSD_STYPE std::string
}

%code provides {
int yygsd_lex();
void yygsd_error(gsd_device* dev, const char* message);
/* The scanner's line counter, shared with the parser's error messages. */
extern int yygsd_lineno;
}

%code {
#include "gsd/gsd_device.h"

/* Fixed-size stacks: the lists are left-recursive, so depth follows nesting, not length. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 200
}

%token YYEOF 0 "$end"
/* Keywords recognised only at the start of a line, then those recognised anywhere. */
%token PROFIBUS_DP RELATED_CFG_IDENTIFIER IO_DIRECTION LENGTH CONSISTENCY PUBLISHER_ALLOWED DP_MASTER_ALLOWED MODULE
%token ENDMODULE GSD_REVISION VENDOR_NAME MODEL_NAME REVISION REVISION_NUMBER IDENT_NUMBER PROTOCOL_IDENT
%token STATION_TYPE FMS_SUPP HARDWARE_RELEASE SOFTWARE_RELEASE _9_6_SUPP _19_2_SUPP _31_25_SUPP _45_45_SUPP
%token _93_75_SUPP _187_5_SUPP _500_SUPP _1_5M_SUPP _3M_SUPP _6M_SUPP _12M_SUPP MAXTSDR_9_6 MAXTSDR_19_2
%token MAXTSDR_31_25 MAXTSDR_45_45 MAXTSDR_93_75 MAXTSDR_187_5 MAXTSDR_500 MAXTSDR_1_5M MAXTSDR_3M MAXTSDR_6M
%token MAXTSDR_12M REDUNDANCY REPEATER_CTRL_SIG _24V_PINS IMPLEMENTATION_TYPE BITMAP_DEVICE BITMAP_DIAG BITMAP_SF
%token MASTER_FREEZE_MODE_SUPP MASTER_SYNC_MODE_SUPP MASTER_FAIL_SAFE_SUPP DOWNLOAD_SUPP UPLOAD_SUPP
%token ACT_PARA_BRCT_SUPP INFO_TEXT ACT_PARAM_SUPP MAX_MPS_LENGTH MAX_LSDU_MM MAX_LSDU_MS MIN_POLL_TIMEOUT TRDY_9_6
%token TRDY_19_2 TRDY_31_25 TRDY_45_45 TRDY_93_75 TRDY_187_5 TRDY_500 TRDY_1_5M TRDY_3M TRDY_6M TRDY_12M TQUI_9_6
%token TQUI_19_2 TQUI_31_25 TQUI_45_45 TQUI_93_75 TQUI_187_5 TQUI_500 TQUI_1_5M TQUI_3M TQUI_6M TQUI_12M TSET_9_6
%token TSET_19_2 TSET_31_25 TSET_45_45 TSET_93_75 TSET_187_5 TSET_500 TSET_1_5M TSET_3M TSET_6M TSET_12M TSDI_9_6
%token TSDI_19_2 TSDI_31_25 TSDI_45_45 TSDI_93_75 TSDI_187_5 TSDI_500 TSDI_1_5M TSDI_3M TSDI_6M TSDI_12M LAS_LEN
%token MAX_SLAVES_SUPP MAX_MASTER_INPUT_LEN MAX_MASTER_OUTPUT_LEN MAX_MASTER_DATA_LEN DPV1_MASTER
%token DPV1_CONFORMANCE_CLASS C1_MASTER_READ_WRITE_SUPP MASTER_DPV1_ALARM_SUPP MASTER_DIAGNOSTIC_ALARM_SUPP
%token MASTER_PROCESS_ALARM_SUPP MASTER_PULL_PLUG_ALARM_SUPP MASTER_STATUS_ALARM_SUPP MASTER_UPDATE_ALARM_SUPP
%token MASTER_MANUFACTURER_SPECIFIC_ALARM_SUPP MASTER_EXTRA_ALARM_SAP_SUPP MASTER_ALARM_SEQUENCE_MODE
%token MASTER_ALARM_TYPE_MODE_SUPP X_MASTER_PRM_SAP_SUPP DXB_MASTER_SUPP ISOCHRON_MODE_SYNCHRONISED FREEZE_MODE_SUPP
%token SYNC_MODE_SUPP AUTO_BAUD_SUPP SET_SLAVE_ADD_SUPP USER_PRM_DATA_LEN USER_PRM_DATA MIN_SLAVE_INTERVALL
%token MODULAR_STATION MAX_MODULE MAX_INPUT_LEN MAX_OUTPUT_LEN MAX_DATA_LEN FAIL_SAFE FAIL_SAFE_REQUIRED
%token DIAG_UPDATE_DELAY MAX_DIAG_DATA_LEN MODUL_OFFSET MAX_USER_PRM_DATA_LEN SLAVE_FAMILY PRM_BLOCK_STRUCTURE_SUPP
%token PRM_BLOCK_STRUCTURE_REQ JOKERBLOCK_SUPP JOKERBLOCK_DEF PRMCMD_SUPP SLAVE_MAX_SWITCH_OVER_TIME
%token SLAVE_REDUNDANCY_SUPP IDENT_MAINTENANCE_SUPP TIME_SYNC_SUPP JOKERBLOCK_TYPE END_JOKERBLOCK_TYPE
%token JOKERBLOCK_SLOT JOKERBLOCK_LOCATION DPV1_SLAVE C1_READ_WRITE_SUPP C2_READ_WRITE_SUPP C1_MAX_DATA_LEN
%token C2_MAX_DATA_LEN C1_RESPONSE_TIMEOUT C2_RESPONSE_TIMEOUT C1_READ_WRITE_REQUIRED C2_READ_WRITE_REQUIRED
%token C2_MAX_COUNT_CHANNELS MAX_INITIATE_PDU_LENGTH EXTRA_ALARM_SAP_SUPP ALARM_SEQUENCE_MODE_COUNT
%token ALARM_TYPE_MODE_SUPP DPV1_DATA_TYPES WD_BASE_1MS_SUPP CHECK_CFG_MODE UNIT_DIAG_BIT UNIT_DIAG_NOT_BIT
%token UNIT_DIAG_BIT_HELP UNIT_DIAG_NOT_BIT_HELP UNIT_DIAG_AREA_END UNIT_DIAG_AREA X_PRM_SAP_SUPP
%token X_MAX_USER_PRM_DATA_LEN X_EXT_USER_PRM_DATA_REF X_EXT_USER_PRM_DATA_CONST X_PRM_BLOCK_STRUCTURE_SUPP
%token SLOTDEFINITION ENDSLOTDEFINITION SLOT PHYSICAL_INTERFACE END_PHYSICAL_INTERFACE TRANSMISSION_DELAY_9_6
%token TRANSMISSION_DELAY_19_2 TRANSMISSION_DELAY_31_25 TRANSMISSION_DELAY_45_45 TRANSMISSION_DELAY_93_75
%token TRANSMISSION_DELAY_187_5 TRANSMISSION_DELAY_500 TRANSMISSION_DELAY_1_5M TRANSMISSION_DELAY_3M
%token TRANSMISSION_DELAY_6M TRANSMISSION_DELAY_12M REACTION_DELAY_9_6 REACTION_DELAY_19_2 REACTION_DELAY_31_25
%token REACTION_DELAY_45_45 REACTION_DELAY_93_75 REACTION_DELAY_187_5 REACTION_DELAY_500 REACTION_DELAY_1_5M
%token REACTION_DELAY_3M REACTION_DELAY_6M REACTION_DELAY_12M SUBSYS_DIR_INDEX ISOCHRON_MODE_SUPP
%token ISOCHRON_MODE_REQUIRED T_PLL_W_MAX TBASE_DP TDP_MIN TDP_MAX TBASE_IO TI_MIN TO_MIN
%token DXB_SUBSCRIBERTABLE_BLOCK_LOCATION DXB_MAX_DATA_LENGTH DXB_MAX_LINK_COUNT SUBSCRIBER_SUPP PUBLISHER_SUPP
%token X_VALUE X_VALUE_HELP X_UNIT_DIAG_AREA X_UNIT_DIAG_AREA_END X_UNIT_DIAG_BIT X_UNIT_DIAG_NOT_BIT
%token X_UNIT_DIAG_BIT_HELP X_UNIT_DIAG_NOT_BIT_HELP UNITDIAGTYPE ENDUNITDIAGTYPE MAX_IPARAMETER_SIZE
%token F_IO_STRUCTUREDESCVERSION F_IO_STRUCTUREDESCCRC VALUE VALUE_HELP PRMTEXT ENDPRMTEXT PRM_TEXT_REF TEXT
%token CHANNEL_DIAG CHANNEL_DIAG_HELP EXT_USER_PRM_DATA_REF F_EXT_USER_PRM_DATA_CONST F_EXT_USER_PRM_DATA_REF
%token DIAGNOSTIC_ALARM_REQUIRED PROCESS_ALARM_REQUIRED PULL_PLUG_ALARM_REQUIRED STATUS_ALARM_REQUIRED
%token UPDATE_ALARM_REQUIRED EXT_MODULE_PRM_DATA_LEN X_EXT_MODULE_PRM_DATA_LEN F_PARAMDESCCRC
%token MANUFACTURER_SPECIFIC_ALARM_REQUIRED F_EXT_MODULE_PRM_DATA_LEN DATA_AREA_BEG DATA_AREA_END AREA_NAME DATA_TYPE
%token DIAGNOSTIC_ALARM_SUPP PROCESS_ALARM_SUPP PULL_PLUG_ALARM_SUPP STATUS_ALARM_SUPP UPDATE_ALARM_SUPP
%token MANUFACTURER_SPECIFIC_ALARM_SUPP SUBSYS_MODULE_DIR_INDEX EXT_USER_PRM_DATA_CONST
/* Values; the last two are never returned by the scanner. */
%token STR DECIMAL HEXADECIMAL SUB_FAMILY LEX_STRING FAMILY_NAME
%token ',' '-' '=' '"' '(' ')' '@'

/* A run of TBASE_DP or TBASE_IO lines may form one list or several; shifting makes one list. */
%expect 2

%%

gsd_exp: PROFIBUS_DP gsd_list_exp ;

gsd_list_exp: gsd_item_exp | gsd_list_exp gsd_item_exp ;

gsd_item_exp:
    unit_def_item_exp
  | module_definition_exp
  | slot_def_exp
  | prm_text_def_exp
  | ph_interface_def_exp
  | unit_diag_type_def_exp
  | subsys_dir_index_def_exp
  | isochron_mode_list_exp
  | dxb_list_exp
  | unknown_1_exp
  | unknown_2_exp
  ;

/* Values. */

decimal_exp: DECIMAL ;
hexadecimal_exp: HEXADECIMAL ;
unsigned_exp: decimal_exp | hexadecimal_exp ;
boolean_exp: unsigned_exp ;
sig_decimal_exp: '-' DECIMAL { $$ = "-" + $2; } ;
data_type_exp: unsigned_exp | sig_decimal_exp ;
visible_string_exp: STR ;
number_exp: decimal_exp | hexadecimal_exp ;
octet_exp: number_exp { dev->push_octet($1); } ;
octet_string_exp: octet_exp | octet_string_exp ',' octet_exp ;

value_exp: unsigned_exp ;
reference_number_exp: unsigned_exp ;
reference_offset_exp: unsigned_exp ;
const_offset_exp: unsigned_exp ;
error_type_exp: unsigned_exp { dev->set_error_type($1); } ;
alarm_required_exp: unsigned_exp ;
ext_module_prm_len_exp: unsigned_exp ;
module_alarm_supp_exp: unsigned_exp ;
module_subsys_type_exp: unsigned_exp ;
module_subsys_dir_index_exp: unsigned_exp ;
prm_data_value_exp: data_type_exp ;
diag_text_exp: visible_string_exp ;
help_text_exp: visible_string_exp ;
text_exp: visible_string_exp ;
const_prm_data_exp: octet_string_exp ;

/* Lines whose keyword the scanner did not know arrive as "=" and their value. */
unknown_1_exp: '=' unsigned_exp { dev->report_error(yygsd_lineno, $2.c_str()); } ;
unknown_2_exp: '=' visible_string_exp { dev->report_error(yygsd_lineno, $2.c_str()); } ;

/* One-line items of the device. */

unit_def_item_exp:
    identity_item_exp
  | master_item_exp
  | slave_item_exp
  | dpv1_slave_item_exp
  | x_prm_list_exp
  | MAX_IPARAMETER_SIZE '=' unsigned_exp { dev->set_max_iparameter_size($3); }
  | user_prm_data_exp
  | slave_family_exp
  | unit_diag_bit_exp
  | unit_diag_area_def_exp
  | channel_diag_exp
  | ext_user_prm_data_exp
  | jokerblock_def_exp
  ;

identity_item_exp:
    GSD_REVISION '=' unsigned_exp { dev->set_gsd_revision($3); }
  | REVISION_NUMBER '=' unsigned_exp { dev->set_revision_number($3); }
  | IDENT_NUMBER '=' unsigned_exp { dev->set_ident_number($3); }
  | PROTOCOL_IDENT '=' unsigned_exp { dev->set_protocol_ident($3); }
  | STATION_TYPE '=' unsigned_exp { dev->set_station_type($3); }
  | FMS_SUPP '=' boolean_exp { dev->set_fms_supp($3); }
  | _9_6_SUPP '=' boolean_exp { dev->set__9_6_supp($3); }
  | _19_2_SUPP '=' boolean_exp { dev->set__19_2_supp($3); }
  | _31_25_SUPP '=' boolean_exp { dev->set__31_25_supp($3); }
  | _45_45_SUPP '=' boolean_exp { dev->set__45_45_supp($3); }
  | _93_75_SUPP '=' boolean_exp { dev->set__93_75_supp($3); }
  | _187_5_SUPP '=' boolean_exp { dev->set__187_5_supp($3); }
  | _500_SUPP '=' boolean_exp { dev->set__500_supp($3); }
  | _1_5M_SUPP '=' boolean_exp { dev->set__1_5m_supp($3); }
  | _3M_SUPP '=' boolean_exp { dev->set__3m_supp($3); }
  | _6M_SUPP '=' boolean_exp { dev->set__6m_supp($3); }
  | _12M_SUPP '=' boolean_exp { dev->set__12m_supp($3); }
  | MAXTSDR_9_6 '=' unsigned_exp { dev->set_maxtsdr_9_6($3); }
  | MAXTSDR_19_2 '=' unsigned_exp { dev->set_maxtsdr_19_2($3); }
  | MAXTSDR_31_25 '=' unsigned_exp { dev->set_maxtsdr_31_25($3); }
  | MAXTSDR_45_45 '=' unsigned_exp { dev->set_maxtsdr_45_45($3); }
  | MAXTSDR_93_75 '=' unsigned_exp { dev->set_maxtsdr_93_75($3); }
  | MAXTSDR_187_5 '=' unsigned_exp { dev->set_maxtsdr_187_5($3); }
  | MAXTSDR_500 '=' unsigned_exp { dev->set_maxtsdr_500($3); }
  | MAXTSDR_1_5M '=' unsigned_exp { dev->set_maxtsdr_1_5m($3); }
  | MAXTSDR_3M '=' unsigned_exp { dev->set_maxtsdr_3m($3); }
  | MAXTSDR_6M '=' unsigned_exp { dev->set_maxtsdr_6m($3); }
  | MAXTSDR_12M '=' unsigned_exp { dev->set_maxtsdr_12m($3); }
  | REDUNDANCY '=' boolean_exp { dev->set_redundancy($3); }
  | REPEATER_CTRL_SIG '=' unsigned_exp { dev->set_repeater_ctrl_sig($3); }
  | _24V_PINS '=' unsigned_exp { dev->set__24v_pins($3); }
  | VENDOR_NAME '=' visible_string_exp { dev->set_vendor_name($3); }
  | MODEL_NAME '=' visible_string_exp { dev->set_model_name($3); }
  | REVISION '=' visible_string_exp { dev->set_revision($3); }
  | HARDWARE_RELEASE '=' visible_string_exp { dev->set_hardware_release($3); }
  | SOFTWARE_RELEASE '=' visible_string_exp { dev->set_software_release($3); }
  | INFO_TEXT '=' visible_string_exp { dev->set_info_text($3); }
  | IMPLEMENTATION_TYPE '=' visible_string_exp { dev->set_implementation_type($3); }
  | BITMAP_DEVICE '=' visible_string_exp { dev->set_bitmap_device($3); }
  | BITMAP_DIAG '=' visible_string_exp { dev->set_bitmap_diag($3); }
  | BITMAP_SF '=' visible_string_exp { dev->set_bitmap_sf($3); }
  ;

master_item_exp:
    MASTER_FREEZE_MODE_SUPP '=' boolean_exp { dev->set_master_freeze_mode_supp($3); }
  | MASTER_SYNC_MODE_SUPP '=' boolean_exp { dev->set_master_sync_mode_supp($3); }
  | MASTER_FAIL_SAFE_SUPP '=' boolean_exp { dev->set_master_fail_safe_supp($3); }
  | DOWNLOAD_SUPP '=' boolean_exp { dev->set_download_supp($3); }
  | UPLOAD_SUPP '=' boolean_exp { dev->set_upload_supp($3); }
  | ACT_PARA_BRCT_SUPP '=' boolean_exp { dev->set_act_para_brct_supp($3); }
  | ACT_PARAM_SUPP '=' boolean_exp { dev->set_act_param_supp($3); }
  | MAX_MPS_LENGTH '=' unsigned_exp { dev->set_max_mps_length($3); }
  | MAX_LSDU_MM '=' unsigned_exp { dev->set_max_lsdu_mm($3); }
  | MAX_LSDU_MS '=' unsigned_exp { dev->set_max_lsdu_ms($3); }
  | MIN_POLL_TIMEOUT '=' unsigned_exp { dev->set_min_poll_timeout($3); }
  | TRDY_9_6 '=' unsigned_exp { dev->set_trdy_9_6($3); }
  | TRDY_19_2 '=' unsigned_exp { dev->set_trdy_19_2($3); }
  | TRDY_31_25 '=' unsigned_exp { dev->set_trdy_31_25($3); }
  | TRDY_45_45 '=' unsigned_exp { dev->set_trdy_45_45($3); }
  | TRDY_93_75 '=' unsigned_exp { dev->set_trdy_93_75($3); }
  | TRDY_187_5 '=' unsigned_exp { dev->set_trdy_187_5($3); }
  | TRDY_500 '=' unsigned_exp { dev->set_trdy_500($3); }
  | TRDY_1_5M '=' unsigned_exp { dev->set_trdy_1_5m($3); }
  | TRDY_3M '=' unsigned_exp { dev->set_trdy_3m($3); }
  | TRDY_6M '=' unsigned_exp { dev->set_trdy_6m($3); }
  | TRDY_12M '=' unsigned_exp { dev->set_trdy_12m($3); }
  | TQUI_9_6 '=' unsigned_exp { dev->set_tqui_9_6($3); }
  | TQUI_19_2 '=' unsigned_exp { dev->set_tqui_19_2($3); }
  | TQUI_31_25 '=' unsigned_exp { dev->set_tqui_31_25($3); }
  | TQUI_45_45 '=' unsigned_exp { dev->set_tqui_45_45($3); }
  | TQUI_93_75 '=' unsigned_exp { dev->set_tqui_93_75($3); }
  | TQUI_187_5 '=' unsigned_exp { dev->set_tqui_187_5($3); }
  | TQUI_500 '=' unsigned_exp { dev->set_tqui_500($3); }
  | TQUI_1_5M '=' unsigned_exp { dev->set_tqui_1_5m($3); }
  | TQUI_3M '=' unsigned_exp { dev->set_tqui_3m($3); }
  | TQUI_6M '=' unsigned_exp { dev->set_tqui_6m($3); }
  | TQUI_12M '=' unsigned_exp { dev->set_tqui_12m($3); }
  | TSET_9_6 '=' unsigned_exp { dev->set_tset_9_6($3); }
  | TSET_19_2 '=' unsigned_exp { dev->set_tset_19_2($3); }
  | TSET_31_25 '=' unsigned_exp { dev->set_tset_31_25($3); }
  | TSET_45_45 '=' unsigned_exp { dev->set_tset_45_45($3); }
  | TSET_93_75 '=' unsigned_exp { dev->set_tset_93_75($3); }
  | TSET_187_5 '=' unsigned_exp { dev->set_tset_187_5($3); }
  | TSET_500 '=' unsigned_exp { dev->set_tset_500($3); }
  | TSET_1_5M '=' unsigned_exp { dev->set_tset_1_5m($3); }
  | TSET_3M '=' unsigned_exp { dev->set_tset_3m($3); }
  | TSET_6M '=' unsigned_exp { dev->set_tset_6m($3); }
  | TSET_12M '=' unsigned_exp { dev->set_tset_12m($3); }
  | TSDI_9_6 '=' unsigned_exp { dev->set_tsdi_9_6($3); }
  | TSDI_19_2 '=' unsigned_exp { dev->set_tsdi_19_2($3); }
  | TSDI_31_25 '=' unsigned_exp { dev->set_tsdi_31_25($3); }
  | TSDI_45_45 '=' unsigned_exp { dev->set_tsdi_45_45($3); }
  | TSDI_93_75 '=' unsigned_exp { dev->set_tsdi_93_75($3); }
  | TSDI_187_5 '=' unsigned_exp { dev->set_tsdi_187_5($3); }
  | TSDI_500 '=' unsigned_exp { dev->set_tsdi_500($3); }
  | TSDI_1_5M '=' unsigned_exp { dev->set_tsdi_1_5m($3); }
  | TSDI_3M '=' unsigned_exp { dev->set_tsdi_3m($3); }
  | TSDI_6M '=' unsigned_exp { dev->set_tsdi_6m($3); }
  | TSDI_12M '=' unsigned_exp { dev->set_tsdi_12m($3); }
  | LAS_LEN '=' unsigned_exp { dev->set_las_len($3); }
  | MAX_SLAVES_SUPP '=' unsigned_exp { dev->set_max_slaves_supp($3); }
  | MAX_MASTER_INPUT_LEN '=' unsigned_exp { dev->set_max_master_input_len($3); }
  | MAX_MASTER_OUTPUT_LEN '=' unsigned_exp { dev->set_max_master_output_len($3); }
  | MAX_MASTER_DATA_LEN '=' unsigned_exp { dev->set_max_master_data_len($3); }
  | DPV1_MASTER '=' boolean_exp { dev->set_dpv1_master($3); }
  | DPV1_CONFORMANCE_CLASS '=' unsigned_exp { dev->set_dpv1_conformance_class($3); }
  | C1_MASTER_READ_WRITE_SUPP '=' boolean_exp { dev->set_c1_master_read_write_supp($3); }
  | MASTER_DPV1_ALARM_SUPP '=' boolean_exp { dev->set_master_dpv1_alarm_supp($3); }
  | MASTER_DIAGNOSTIC_ALARM_SUPP '=' boolean_exp { dev->set_master_diagnostic_alarm_supp($3); }
  | MASTER_PROCESS_ALARM_SUPP '=' boolean_exp { dev->set_master_process_alarm_supp($3); }
  | MASTER_PULL_PLUG_ALARM_SUPP '=' boolean_exp { dev->set_master_pull_plug_alarm_supp($3); }
  | MASTER_STATUS_ALARM_SUPP '=' boolean_exp { dev->set_master_status_alarm_supp($3); }
  | MASTER_UPDATE_ALARM_SUPP '=' boolean_exp { dev->set_master_update_alarm_supp($3); }
  | MASTER_MANUFACTURER_SPECIFIC_ALARM_SUPP '=' boolean_exp { dev->set_master_manufacturer_specific_alarm_supp($3); }
  | MASTER_EXTRA_ALARM_SAP_SUPP '=' boolean_exp { dev->set_master_extra_alarm_sap_supp($3); }
  | MASTER_ALARM_SEQUENCE_MODE '=' unsigned_exp { dev->set_master_alarm_sequence_mode($3); }
  | MASTER_ALARM_TYPE_MODE_SUPP '=' boolean_exp { dev->set_master_alarm_type_mode_supp($3); }
  | X_MASTER_PRM_SAP_SUPP '=' boolean_exp { dev->set_x_master_prm_sap_supp($3); }
  | DXB_MASTER_SUPP '=' boolean_exp { dev->set_dxb_master_supp($3); }
  | ISOCHRON_MODE_SYNCHRONISED '=' unsigned_exp { dev->set_isochron_mode_synchronised($3); }
  ;

slave_item_exp:
    FREEZE_MODE_SUPP '=' boolean_exp { dev->set_freeze_mode_supp($3); }
  | SYNC_MODE_SUPP '=' boolean_exp { dev->set_sync_mode_supp($3); }
  | AUTO_BAUD_SUPP '=' boolean_exp { dev->set_auto_baud_supp($3); }
  | SET_SLAVE_ADD_SUPP '=' boolean_exp { dev->set_set_slave_add_supp($3); }
  | USER_PRM_DATA_LEN '=' unsigned_exp { dev->set_user_prm_data_len($3); }
  | MIN_SLAVE_INTERVALL '=' unsigned_exp { dev->set_min_slave_intervall($3); }
  | MODULAR_STATION '=' boolean_exp { dev->set_modular_station($3); }
  | MAX_MODULE '=' unsigned_exp { dev->set_max_module($3); }
  | MAX_INPUT_LEN '=' unsigned_exp { dev->set_max_input_len($3); }
  | MAX_OUTPUT_LEN '=' unsigned_exp { dev->set_max_output_len($3); }
  | MAX_DATA_LEN '=' unsigned_exp { dev->set_max_data_len($3); }
  | FAIL_SAFE '=' boolean_exp { dev->set_fail_safe($3); }
  | FAIL_SAFE_REQUIRED '=' boolean_exp { dev->set_fail_safe_required($3); }
  | DIAG_UPDATE_DELAY '=' unsigned_exp { dev->set_diag_update_delay($3); }
  | MAX_DIAG_DATA_LEN '=' unsigned_exp { dev->set_max_diag_data_len($3); }
  | MODUL_OFFSET '=' unsigned_exp { dev->set_modul_offset($3); }
  | MAX_USER_PRM_DATA_LEN '=' unsigned_exp { dev->set_max_user_prm_data_len($3); }
  | PRM_BLOCK_STRUCTURE_SUPP '=' boolean_exp { dev->set_prm_block_structure_supp($3); }
  | PRM_BLOCK_STRUCTURE_REQ '=' boolean_exp { dev->set_prm_block_structure_req($3); }
  | JOKERBLOCK_SUPP '=' boolean_exp { dev->set_jokerblock_supp($3); }
  | PRMCMD_SUPP '=' boolean_exp { dev->set_prmcmd_supp($3); }
  | SLAVE_MAX_SWITCH_OVER_TIME '=' unsigned_exp { dev->set_slave_max_switch_over_time($3); }
  | SLAVE_REDUNDANCY_SUPP '=' unsigned_exp { dev->set_slave_redundancy_supp($3); }
  | IDENT_MAINTENANCE_SUPP '=' boolean_exp { dev->set_ident_maintenance_supp($3); }
  | TIME_SYNC_SUPP '=' boolean_exp { dev->set_time_sync_supp($3); }
  ;

dpv1_slave_item_exp:
    DPV1_SLAVE '=' boolean_exp { dev->set_dpv1_slave($3); }
  | C1_READ_WRITE_SUPP '=' boolean_exp { dev->set_c1_read_write_supp($3); }
  | C2_READ_WRITE_SUPP '=' boolean_exp { dev->set_c2_read_write_supp($3); }
  | C1_MAX_DATA_LEN '=' unsigned_exp { dev->set_c1_max_data_len($3); }
  | C2_MAX_DATA_LEN '=' unsigned_exp { dev->set_c2_max_data_len($3); }
  | C1_RESPONSE_TIMEOUT '=' unsigned_exp { dev->set_c1_response_timeout($3); }
  | C2_RESPONSE_TIMEOUT '=' unsigned_exp { dev->set_c2_response_timeout($3); }
  | C1_READ_WRITE_REQUIRED '=' boolean_exp { dev->set_c1_read_write_required($3); }
  | C2_READ_WRITE_REQUIRED '=' boolean_exp { dev->set_c2_read_write_required($3); }
  | C2_MAX_COUNT_CHANNELS '=' unsigned_exp { dev->set_c2_max_count_channels($3); }
  | MAX_INITIATE_PDU_LENGTH '=' unsigned_exp { dev->set_max_initiate_pdu_length($3); }
  | EXTRA_ALARM_SAP_SUPP '=' boolean_exp { dev->set_extra_alarm_sap_supp($3); }
  | ALARM_SEQUENCE_MODE_COUNT '=' boolean_exp { dev->set_alarm_sequence_mode_count($3); }
  | ALARM_TYPE_MODE_SUPP '=' boolean_exp { dev->set_alarm_type_mode_supp($3); }
  | DPV1_DATA_TYPES '=' boolean_exp { dev->set_dpv1_data_types($3); }
  | WD_BASE_1MS_SUPP '=' boolean_exp { dev->set_wd_base_1ms_supp($3); }
  | CHECK_CFG_MODE '=' boolean_exp { dev->set_check_cfg_mode($3); }
  | DIAGNOSTIC_ALARM_SUPP '=' boolean_exp { dev->set_diagnostic_alarm_supp($3); }
  | PROCESS_ALARM_SUPP '=' boolean_exp { dev->set_process_alarm_supp($3); }
  | PULL_PLUG_ALARM_SUPP '=' boolean_exp { dev->set_pull_plug_alarm_supp($3); }
  | STATUS_ALARM_SUPP '=' boolean_exp { dev->set_status_alarm_supp($3); }
  | UPDATE_ALARM_SUPP '=' boolean_exp { dev->set_update_alarm_supp($3); }
  | MANUFACTURER_SPECIFIC_ALARM_SUPP '=' boolean_exp { dev->set_manufacturer_specific_alarm_supp($3); }
  | DIAGNOSTIC_ALARM_REQUIRED '=' boolean_exp { dev->set_diagnostic_alarm_required($3); }
  | PROCESS_ALARM_REQUIRED '=' boolean_exp { dev->set_process_alarm_required($3); }
  | PULL_PLUG_ALARM_REQUIRED '=' boolean_exp { dev->set_pull_plug_alarm_required($3); }
  | STATUS_ALARM_REQUIRED '=' boolean_exp { dev->set_status_alarm_required($3); }
  | UPDATE_ALARM_REQUIRED '=' boolean_exp { dev->set_update_alarm_required($3); }
  | MANUFACTURER_SPECIFIC_ALARM_REQUIRED '=' boolean_exp { dev->set_manufacturer_specific_alarm_required($3); }
  ;

x_prm_item_exp:
    X_PRM_SAP_SUPP '=' boolean_exp { dev->set_x_prm_sap_supp($3); }
  | X_MAX_USER_PRM_DATA_LEN '=' unsigned_exp { dev->set_x_max_user_prm_data_len($3); }
  | X_PRM_BLOCK_STRUCTURE_SUPP '=' boolean_exp { dev->set_x_prm_block_structure_supp($3); }
  ;

isochron_mode_item_exp:
    ISOCHRON_MODE_SUPP '=' boolean_exp { dev->set_isochron_mode_supp($3); }
  | ISOCHRON_MODE_REQUIRED '=' boolean_exp { dev->set_isochron_mode_required($3); }
  | T_PLL_W_MAX '=' unsigned_exp { dev->set_t_pll_w_max($3); }
  | TI_MIN '=' unsigned_exp { dev->set_ti_min($3); }
  | TO_MIN '=' unsigned_exp { dev->set_to_min($3); }
  | TDP_MIN '=' unsigned_exp { dev->set_tdp_min($3); }
  | TDP_MAX '=' unsigned_exp { dev->set_tdp_max($3); }
  ;

dxb_item_exp:
    PUBLISHER_SUPP '=' boolean_exp { dev->set_publisher_supp($3); }
  | SUBSCRIBER_SUPP '=' boolean_exp { dev->set_subscriber_supp($3); }
  | DXB_MAX_LINK_COUNT '=' unsigned_exp { dev->set_dxb_max_link_count($3); }
  | DXB_MAX_DATA_LENGTH '=' unsigned_exp { dev->set_dxb_max_data_length($3); }
  | DXB_SUBSCRIBERTABLE_BLOCK_LOCATION '=' unsigned_exp { dev->set_dxb_subscribertable_block_location($3); }
  ;

x_prm_list_exp:
    x_prm_item_exp
  | X_EXT_USER_PRM_DATA_CONST '(' const_offset_exp ')' '=' const_prm_data_exp
      { dev->set_x_ext_user_prm_data_const($3); }
  | X_EXT_USER_PRM_DATA_REF '(' reference_offset_exp ')' '=' reference_number_exp
      { dev->set_x_ext_user_prm_data_ref($3, $6); }
  ;

isochron_mode_list_exp: isochron_mode_item_exp | tbase_dp_list_exp | tbase_io_list_exp ;
tbase_dp_list_exp: tbase_dp_exp | tbase_dp_list_exp tbase_dp_exp ;
tbase_dp_exp: TBASE_DP '=' unsigned_exp { dev->add_tbase_dp($3); } ;
tbase_io_list_exp: tbase_io_exp | tbase_io_list_exp tbase_io_exp ;
tbase_io_exp: TBASE_IO '=' unsigned_exp { dev->add_tbase_io($3); } ;

dxb_list_exp: dxb_item_exp ;

subsys_dir_index_def_exp:
    SUBSYS_DIR_INDEX '(' unsigned_exp ')' '=' unsigned_exp { dev->set_subsys_dir_index($3, $6); } ;

user_prm_data_exp: USER_PRM_DATA '=' octet_string_exp { dev->set_user_prm_data(); } ;

slave_family_exp: SLAVE_FAMILY '=' family_name_exp ;
family_name_exp: family_name_1_exp | family_name_2_exp | family_name_3_exp | family_name_4_exp ;
sub_family_exp: SUB_FAMILY ;
family_name_1_exp: unsigned_exp { dev->set_slave_family($1); } ;
family_name_2_exp: unsigned_exp '@' sub_family_exp { dev->set_slave_family_2($1, $3); } ;
family_name_3_exp:
    unsigned_exp '@' sub_family_exp '@' sub_family_exp { dev->set_slave_family_3($1, $3, $5); } ;
family_name_4_exp:
    unsigned_exp '@' sub_family_exp '@' sub_family_exp '@' sub_family_exp
      { dev->set_slave_family_4($1, $3, $5, $7); }
  ;

/* Unit diagnostics of the device. */

unit_diag_bit_exp:
    UNIT_DIAG_BIT '(' unsigned_exp ')' '=' diag_text_exp { dev->set_unit_diag_bit($3, $6); }
  | UNIT_DIAG_NOT_BIT '(' unsigned_exp ')' '=' diag_text_exp { dev->set_unit_diag_not_bit($3, $6); }
  | UNIT_DIAG_BIT_HELP '(' unsigned_exp ')' '=' help_text_exp { dev->set_unit_diag_bit_help($3, $6); }
  | UNIT_DIAG_NOT_BIT_HELP '(' unsigned_exp ')' '=' help_text_exp { dev->set_unit_diag_not_bit_help($3, $6); }
  ;

unit_diag_area_def_exp:
    UNIT_DIAG_AREA '=' unsigned_exp '-' unsigned_exp value_list_exp UNIT_DIAG_AREA_END
      { dev->close_unit_diag_area($3, $5); }
  ;
value_list_exp: value_item_exp | value_list_exp value_item_exp ;
value_item_exp:
    VALUE '(' value_exp ')' '=' diag_text_exp { dev->set_value($3, $6); }
  | VALUE_HELP '(' value_exp ')' '=' help_text_exp { dev->set_value_help($3, $6); }
  ;

unit_diag_type_def_exp:
    UNITDIAGTYPE '=' unsigned_exp unit_diag_list_exp ENDUNITDIAGTYPE { dev->close_unit_diag_type($3); } ;
unit_diag_list_exp: unit_diag_item_exp | unit_diag_list_exp unit_diag_item_exp ;
unit_diag_item_exp:
    X_UNIT_DIAG_BIT '(' unsigned_exp ')' '=' diag_text_exp { dev->set_x_unit_diag_bit($3, $6); }
  | X_UNIT_DIAG_NOT_BIT '(' unsigned_exp ')' '=' diag_text_exp { dev->set_x_unit_diag_not_bit($3, $6); }
  | X_UNIT_DIAG_BIT_HELP '(' unsigned_exp ')' '=' help_text_exp { dev->set_x_unit_diag_bit_help($3, $6); }
  | X_UNIT_DIAG_NOT_BIT_HELP '(' unsigned_exp ')' '=' help_text_exp { dev->set_x_unit_diag_not_bit_help($3, $6); }
  | x_unit_diag_area_def_exp
  ;
x_unit_diag_area_def_exp:
    X_UNIT_DIAG_AREA '=' unsigned_exp '-' unsigned_exp x_value_list_exp X_UNIT_DIAG_AREA_END
      { dev->close_x_unit_diag_area($3, $5); }
  ;
x_value_list_exp: x_value_item_exp | x_value_list_exp x_value_item_exp ;
x_value_item_exp:
    X_VALUE '(' value_exp ')' '=' diag_text_exp { dev->set_x_value($3, $6); }
  | X_VALUE_HELP '(' value_exp ')' '=' help_text_exp { dev->set_x_value_help($3, $6); }
  ;

/* Channel diagnostics and user parameter data of the device. */

channel_diag_exp:
    CHANNEL_DIAG '(' error_type_exp ')' '=' diag_text_exp { dev->set_channel_diag($3, $6); }
  | CHANNEL_DIAG_HELP '(' error_type_exp ')' '=' help_text_exp { dev->set_channel_diag_help($3, $6); }
  ;

ext_user_prm_data_exp:
    EXT_USER_PRM_DATA_CONST '(' const_offset_exp ')' '=' const_prm_data_exp
      { dev->set_ext_user_prm_data_const($3); }
  | EXT_USER_PRM_DATA_REF '(' reference_offset_exp ')' '=' reference_number_exp
      { dev->set_ext_user_prm_data_ref($3, $6); }
  ;

/* Jokerblock. */

jokerblock_def_exp: jokerblock_type_exp jokerblock_list_exp END_JOKERBLOCK_TYPE { dev->close_jokerblock(); } ;
jokerblock_type_exp: JOKERBLOCK_TYPE '=' unsigned_exp { dev->set_jokerblock_type($3); } ;
jokerblock_list_exp: jokerblock_item_exp | jokerblock_list_exp jokerblock_item_exp ;
jokerblock_item_exp:
    JOKERBLOCK_SLOT '=' unsigned_exp { dev->add_jokerblock_slot($3); }
  | JOKERBLOCK_LOCATION '=' unsigned_exp { dev->add_jokerblock_location($3); }
  ;

/* Modules. */

module_definition_exp:
    MODULE '=' mod_name_exp config_exp module_reference_exp module_def_list_exp ENDMODULE { dev->close_module(); } ;
mod_name_exp: visible_string_exp { dev->set_module_name($1); } ;
config_exp: octet_string_exp { dev->set_module_config(); } ;
module_reference_exp: %empty | unsigned_exp { dev->set_module_reference($1); } ;
module_def_list_exp: module_def_item_exp | module_def_list_exp module_def_item_exp ;
module_def_item_exp:
    module_info_text_exp
  | module_channel_diag_exp
  | module_prm_data_exp
  | module_f_param_list_exp
  | module_alarm_exp
  | module_item_exp
  | module_data_area_def_exp
  ;

module_info_text_exp: INFO_TEXT '=' visible_string_exp { dev->set_module_info_text($3); } ;

module_channel_diag_exp:
    CHANNEL_DIAG '(' error_type_exp ')' '=' diag_text_exp { dev->set_module_channel_diag($3, $6); }
  | CHANNEL_DIAG_HELP '(' error_type_exp ')' '=' help_text_exp { dev->set_module_channel_diag_help($3, $6); }
  ;

module_prm_data_exp:
    EXT_USER_PRM_DATA_CONST '(' const_offset_exp ')' '=' const_prm_data_exp
      { dev->set_module_ext_user_prm_data_const($3); }
  | X_EXT_USER_PRM_DATA_CONST '(' const_offset_exp ')' '=' const_prm_data_exp
      { dev->set_module_x_ext_user_prm_data_const($3); }
  | EXT_USER_PRM_DATA_REF '(' reference_offset_exp ')' '=' reference_number_exp
      { dev->set_module_ext_user_prm_data_ref($3, $6); }
  | X_EXT_USER_PRM_DATA_REF '(' reference_offset_exp ')' '=' reference_number_exp
      { dev->set_module_x_ext_user_prm_data_ref($3, $6); }
  ;

module_f_param_list_exp:
    F_PARAMDESCCRC '=' unsigned_exp { dev->set_module_f_paramdesccrc($3); }
  | F_IO_STRUCTUREDESCVERSION '=' unsigned_exp { dev->set_module_f_io_structuredescversion($3); }
  | F_IO_STRUCTUREDESCCRC '=' unsigned_exp { dev->set_module_f_io_structuredesccrc($3); }
  | F_EXT_USER_PRM_DATA_REF '(' reference_offset_exp ')' '=' reference_number_exp
      { dev->set_module_f_ext_user_prm_data_ref($3, $6); }
  | F_EXT_USER_PRM_DATA_CONST '(' const_offset_exp ')' '=' const_prm_data_exp
      { dev->set_module_f_ext_user_prm_data_const($3); }
  ;

module_alarm_exp:
    DIAGNOSTIC_ALARM_REQUIRED '=' alarm_required_exp { dev->set_module_diagnostic_alarm_required($3); }
  | PROCESS_ALARM_REQUIRED '=' alarm_required_exp { dev->set_module_process_alarm_required($3); }
  | PULL_PLUG_ALARM_REQUIRED '=' alarm_required_exp { dev->set_module_pull_plug_alarm_required($3); }
  | STATUS_ALARM_REQUIRED '=' alarm_required_exp { dev->set_module_status_alarm_required($3); }
  | UPDATE_ALARM_REQUIRED '=' alarm_required_exp { dev->set_module_update_alarm_required($3); }
  | MANUFACTURER_SPECIFIC_ALARM_REQUIRED '=' alarm_required_exp
      { dev->set_module_manufacturer_specific_alarm_required($3); }
  | DIAGNOSTIC_ALARM_SUPP '=' module_alarm_supp_exp { dev->set_module_diagnostic_alarm_supp($3); }
  | PROCESS_ALARM_SUPP '=' module_alarm_supp_exp { dev->set_module_process_alarm_supp($3); }
  | PULL_PLUG_ALARM_SUPP '=' module_alarm_supp_exp { dev->set_module_pull_plug_alarm_supp($3); }
  | STATUS_ALARM_SUPP '=' module_alarm_supp_exp { dev->set_module_status_alarm_supp($3); }
  | UPDATE_ALARM_SUPP '=' module_alarm_supp_exp { dev->set_module_update_alarm_supp($3); }
  | MANUFACTURER_SPECIFIC_ALARM_SUPP '=' module_alarm_supp_exp
      { dev->set_module_manufacturer_specific_alarm_supp($3); }
  ;

module_item_exp:
    EXT_MODULE_PRM_DATA_LEN '=' ext_module_prm_len_exp { dev->set_module_ext_module_prm_data_len($3); }
  | X_EXT_MODULE_PRM_DATA_LEN '=' ext_module_prm_len_exp { dev->set_module_x_ext_module_prm_data_len($3); }
  | F_EXT_MODULE_PRM_DATA_LEN '=' ext_module_prm_len_exp { dev->set_module_f_ext_module_prm_data_len($3); }
  | IDENT_MAINTENANCE_SUPP '=' boolean_exp { dev->set_module_ident_maintenance_supp($3); }
  | C1_READ_WRITE_SUPP '=' boolean_exp { dev->set_module_c1_read_write_supp($3); }
  | C1_READ_WRITE_REQUIRED '=' boolean_exp { dev->set_module_c1_read_write_required($3); }
  | SUBSYS_MODULE_DIR_INDEX '(' module_subsys_type_exp ')' '=' module_subsys_dir_index_exp
      { dev->set_module_subsys_module_dir_index($3, $6); }
  ;

/* Data areas: the lines of one area come in a fixed order, its data types last. */

module_data_area_def_exp: DATA_AREA_BEG module_data_area_list_exp DATA_AREA_END ;
module_data_area_list_exp: module_data_area_item_exp | module_data_area_list_exp module_data_area_item_exp ;
module_data_area_item_exp:
    area_name_exp related_cfg_identifier_exp io_direction_exp length_exp consistency_exp
    publisher_allowed_exp dp_master_allowed_exp data_type_list_exp
      { dev->close_data_area(); }
  ;
area_name_exp: AREA_NAME '=' visible_string_exp { dev->set_area_name($3); } ;
related_cfg_identifier_exp:
    %empty | RELATED_CFG_IDENTIFIER '=' unsigned_exp { dev->set_related_cfg_identifier($3); } ;
io_direction_exp: %empty | IO_DIRECTION '=' boolean_exp { dev->set_io_direction($3); } ;
length_exp: %empty | LENGTH '=' unsigned_exp { dev->set_length($3); } ;
consistency_exp: %empty | CONSISTENCY '=' unsigned_exp { dev->set_consistency($3); } ;
publisher_allowed_exp: %empty | PUBLISHER_ALLOWED '=' boolean_exp { dev->set_publisher_allowed($3); } ;
dp_master_allowed_exp: %empty | DP_MASTER_ALLOWED '=' boolean_exp { dev->set_dp_master_allowed($3); } ;
data_type_list_exp: data_type_item_exp | data_type_list_exp data_type_item_exp ;
data_type_item_exp: DATA_TYPE '=' unsigned_exp { dev->add_data_type($3); } ;

/* Slot definition. */

slot_def_exp: SLOTDEFINITION slot_list_exp ENDSLOTDEFINITION ;
slot_list_exp: slot_item_exp | slot_list_exp slot_item_exp ;
slot_item_exp:
    SLOT '(' unsigned_exp ')' '=' visible_string_exp unsigned_exp slot_module_refs_exp
      { dev->close_slot($3, $6, $7); }
  ;
slot_module_refs_exp:
    %empty
  | unsigned_exp '-' unsigned_exp { dev->set_slot_range($1, $3); }
  | slot_module_list_exp
  ;
slot_module_list_exp: slot_module_ref_exp | slot_module_list_exp ',' slot_module_ref_exp ;
slot_module_ref_exp: unsigned_exp { dev->add_slot_module_ref($1); } ;

/* Parameter texts. */

prm_text_def_exp: PRMTEXT '=' reference_number_exp text_list_exp ENDPRMTEXT { dev->close_prm_text($3); } ;
text_list_exp: text_item_exp | text_list_exp text_item_exp ;
text_item_exp: TEXT '(' prm_data_value_exp ')' '=' text_exp { dev->set_text($3, $6); } ;

/* Physical interface. */

ph_interface_def_exp:
    PHYSICAL_INTERFACE '=' unsigned_exp ph_delay_list_exp END_PHYSICAL_INTERFACE
      { dev->set_physical_interface($3); }
  ;
ph_delay_list_exp: ph_delay_item_exp | ph_delay_list_exp ph_delay_item_exp ;
ph_delay_item_exp:
    TRANSMISSION_DELAY_9_6 '=' unsigned_exp { dev->set_transmission_delay_9_6($3); }
  | TRANSMISSION_DELAY_19_2 '=' unsigned_exp { dev->set_transmission_delay_19_2($3); }
  | TRANSMISSION_DELAY_31_25 '=' unsigned_exp { dev->set_transmission_delay_31_25($3); }
  | TRANSMISSION_DELAY_45_45 '=' unsigned_exp { dev->set_transmission_delay_45_45($3); }
  | TRANSMISSION_DELAY_93_75 '=' unsigned_exp { dev->set_transmission_delay_93_75($3); }
  | TRANSMISSION_DELAY_187_5 '=' unsigned_exp { dev->set_transmission_delay_187_5($3); }
  | TRANSMISSION_DELAY_500 '=' unsigned_exp { dev->set_transmission_delay_500($3); }
  | TRANSMISSION_DELAY_1_5M '=' unsigned_exp { dev->set_transmission_delay_1_5m($3); }
  | TRANSMISSION_DELAY_3M '=' unsigned_exp { dev->set_transmission_delay_3m($3); }
  | TRANSMISSION_DELAY_6M '=' unsigned_exp { dev->set_transmission_delay_6m($3); }
  | TRANSMISSION_DELAY_12M '=' unsigned_exp { dev->set_transmission_delay_12m($3); }
  | REACTION_DELAY_9_6 '=' unsigned_exp { dev->set_reaction_delay_9_6($3); }
  | REACTION_DELAY_19_2 '=' unsigned_exp { dev->set_reaction_delay_19_2($3); }
  | REACTION_DELAY_31_25 '=' unsigned_exp { dev->set_reaction_delay_31_25($3); }
  | REACTION_DELAY_45_45 '=' unsigned_exp { dev->set_reaction_delay_45_45($3); }
  | REACTION_DELAY_93_75 '=' unsigned_exp { dev->set_reaction_delay_93_75($3); }
  | REACTION_DELAY_187_5 '=' unsigned_exp { dev->set_reaction_delay_187_5($3); }
  | REACTION_DELAY_500 '=' unsigned_exp { dev->set_reaction_delay_500($3); }
  | REACTION_DELAY_1_5M '=' unsigned_exp { dev->set_reaction_delay_1_5m($3); }
  | REACTION_DELAY_3M '=' unsigned_exp { dev->set_reaction_delay_3m($3); }
  | REACTION_DELAY_6M '=' unsigned_exp { dev->set_reaction_delay_6m($3); }
  | REACTION_DELAY_12M '=' unsigned_exp { dev->set_reaction_delay_12m($3); }
  ;

%%

void yygsd_error(gsd_device* dev, const char* message) { dev->report_error(yygsd_lineno, message); }
