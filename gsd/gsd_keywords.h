#pragma once
// The keywords that set one member each, as tables: every list below is walked to declare
// and define the setters, so a keyword is named once here and once in the grammar.

// One member per baud rate, always in this order. P is the part before the rate, S the part after it.
#define GSD_BAUD_RATES(X, P, S) \
  X(P##_9_6##S) X(P##_19_2##S) X(P##_31_25##S) X(P##_45_45##S) X(P##_93_75##S) X(P##_187_5##S) X(P##_500##S) \
  X(P##_1_5m##S) X(P##_3m##S) X(P##_6m##S) X(P##_12m##S)

// Device numbers, read with gsd_parse_unsigned.
#define GSD_DEVICE_UNSIGNED(X) \
  X(max_iparameter_size) X(gsd_revision) X(revision_number) X(ident_number) X(protocol_ident) X(station_type) \
  GSD_BAUD_RATES(X, maxtsdr, ) X(repeater_ctrl_sig) X(_24v_pins) X(max_mps_length) X(max_lsdu_mm) X(max_lsdu_ms) \
  X(min_poll_timeout) GSD_BAUD_RATES(X, trdy, ) GSD_BAUD_RATES(X, tqui, ) GSD_BAUD_RATES(X, tset, ) \
  GSD_BAUD_RATES(X, tsdi, ) X(las_len) X(max_slaves_supp) X(max_master_input_len) X(max_master_output_len) \
  X(max_master_data_len) X(dpv1_conformance_class) X(master_alarm_sequence_mode) X(isochron_mode_synchronised) \
  X(user_prm_data_len) X(min_slave_intervall) X(max_module) X(max_input_len) X(max_output_len) X(max_data_len) \
  X(diag_update_delay) X(max_diag_data_len) X(modul_offset) X(max_user_prm_data_len) X(slave_max_switch_over_time) \
  X(slave_redundancy_supp) X(c1_response_timeout) X(c2_response_timeout) X(c2_max_count_channels) \
  X(max_initiate_pdu_length) X(x_max_user_prm_data_len) GSD_BAUD_RATES(X, transmission_delay, ) \
  GSD_BAUD_RATES(X, reaction_delay, ) X(t_pll_w_max) X(ti_min) X(to_min) X(tdp_min) X(tdp_max) X(dxb_subscribertable_block_location) \
  X(dxb_max_data_length) X(dxb_max_link_count)

// Device numbers kept in 8 bits.
#define GSD_DEVICE_OCTET(X) \
  X(c1_max_data_len) X(c2_max_data_len)

// Device flags, read with gsd_parse_bool (outside modules).
#define GSD_DEVICE_BOOL(X) \
  X(fms_supp) GSD_BAUD_RATES(X, , _supp) X(redundancy) X(master_freeze_mode_supp) X(master_sync_mode_supp) \
  X(master_fail_safe_supp) X(download_supp) X(upload_supp) X(act_para_brct_supp) X(act_param_supp) X(dpv1_master) \
  X(c1_master_read_write_supp) X(master_dpv1_alarm_supp) X(master_diagnostic_alarm_supp) \
  X(master_process_alarm_supp) X(master_pull_plug_alarm_supp) X(master_status_alarm_supp) \
  X(master_update_alarm_supp) X(master_manufacturer_specific_alarm_supp) X(master_extra_alarm_sap_supp) \
  X(master_alarm_type_mode_supp) X(x_master_prm_sap_supp) X(dxb_master_supp) X(freeze_mode_supp) X(sync_mode_supp) \
  X(auto_baud_supp) X(set_slave_add_supp) X(modular_station) X(fail_safe) X(fail_safe_required) \
  X(prm_block_structure_supp) X(prm_block_structure_req) X(jokerblock_supp) X(prmcmd_supp) \
  X(ident_maintenance_supp) X(time_sync_supp) X(dpv1_slave) X(c1_read_write_supp) X(c2_read_write_supp) \
  X(c1_read_write_required) X(c2_read_write_required) X(manufacturer_specific_alarm_supp) X(update_alarm_supp) \
  X(status_alarm_supp) X(pull_plug_alarm_supp) X(process_alarm_supp) X(diagnostic_alarm_supp) \
  X(extra_alarm_sap_supp) X(alarm_sequence_mode_count) X(alarm_type_mode_supp) X(diagnostic_alarm_required) \
  X(process_alarm_required) X(pull_plug_alarm_required) X(status_alarm_required) X(update_alarm_required) \
  X(manufacturer_specific_alarm_required) X(dpv1_data_types) X(wd_base_1ms_supp) X(check_cfg_mode) \
  X(x_prm_sap_supp) X(x_prm_block_structure_supp) X(isochron_mode_required) X(isochron_mode_supp) \
  X(subscriber_supp) X(publisher_supp)

// Device texts, quotes stripped.
#define GSD_DEVICE_STRING(X) \
  X(vendor_name) X(model_name) X(revision) X(hardware_release) X(software_release) X(info_text) \
  X(implementation_type) X(bitmap_device) X(bitmap_diag) X(bitmap_sf)

// Module numbers (current_module).
#define GSD_MODULE_UNSIGNED(X) \
  X(ext_module_prm_data_len) X(x_ext_module_prm_data_len) X(f_paramdesccrc) X(f_io_structuredescversion) \
  X(f_io_structuredesccrc) X(f_ext_module_prm_data_len)

// Module flags (current_module).
#define GSD_MODULE_BOOL(X) \
  X(diagnostic_alarm_required) X(diagnostic_alarm_supp) X(process_alarm_supp) X(process_alarm_required) \
  X(pull_plug_alarm_supp) X(status_alarm_supp) X(pull_plug_alarm_required) X(status_alarm_required) \
  X(update_alarm_required) X(manufacturer_specific_alarm_required) X(ident_maintenance_supp) X(c1_read_write_supp) \
  X(c1_read_write_required) X(update_alarm_supp) X(manufacturer_specific_alarm_supp)
