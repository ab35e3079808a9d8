// Resource ids shared by the code and the language modules. The numbers are
// fixed (stored files, templates and peers refer to them); the texts live in
// QELSO_eng / QELSO_jpn.
#pragma once

namespace qelso::res {

// --- Main frame, document template, menus -----------------------------------
inline constexpr unsigned IDR_MAINFRAME = 128;          // menu, toolbar, document string
// Numbers from 0xE000 up belong to the range MFC reserves for its own strings and commands, so a
// program-specific id placed there could land on a framework one. The program's own ids in this
// list stay below it, apart from the framework-style names.
inline constexpr unsigned IDS_APP_TITLE = 57344;        // application title (0xE000)
// 61440 is 0xF000, the start of the framework's prompt strings. The next entry is 0xF001 and the
// save question is 0xF010, so the three are not consecutive.
inline constexpr unsigned AFX_IDS_OPENFILE = 61440;     // title of the framework's open prompt
inline constexpr unsigned AFX_IDS_ALLFILTER = 61441;    // "All files" filter entry
inline constexpr unsigned AFX_IDP_ASK_TO_SAVE = 61456;  // save changes to the named document?

// Commands
inline constexpr unsigned ID_FILE_NEW = 57600;
// The standard file commands count up from 0xE100, so this one is 0xE101. The jump from 57601 to
// 57603 skips 57602, which MFC assigns to closing a file.
inline constexpr unsigned ID_FILE_OPEN = 57601;
inline constexpr unsigned ID_FILE_SAVE = 57603;
inline constexpr unsigned ID_FILE_SAVE_AS = 57604;
inline constexpr unsigned ID_FILE_PRINT_SETUP = 57606;
// The recent-file commands form a closed range of sixteen ids, where entry n is 57616 + n - 1.
// Entry 16 gives 57616 + 15 = 57631, the upper bound named next. Entries between the two bounds
// have no name of their own, so no other command may take a number from 57617 to 57630.
inline constexpr unsigned ID_FILE_MRU_FILE1 = 57616;
inline constexpr unsigned ID_FILE_MRU_FILE16 = 57631;
// Exit is 0xE141 and About is 0xE140, so these two are listed against their numeric order.
inline constexpr unsigned ID_APP_EXIT = 57665;
inline constexpr unsigned ID_APP_ABOUT = 57664;
// The program's own commands start just above 0x8000, the lower end of the range MFC leaves to
// applications. They run up to 32776 without a gap, and the button captions further down continue
// at 32777, so a new command cannot simply take the next number.
inline constexpr unsigned ID_SHOW_START_DIALOG = 32771;
inline constexpr unsigned ID_CHECK_LATEST_VERSION = 32772;
inline constexpr unsigned ID_AUTO_CHECK_LATEST_VERSION = 32773;
inline constexpr unsigned ID_SHOW_HISTORY = 32774;
inline constexpr unsigned ID_LANGUAGE_ENGLISH = 32775;
inline constexpr unsigned ID_LANGUAGE_JAPANESE = 32776;
// A window message number, not a resource. It is WM_USER (0x400) + 0x2D3, inside the range Windows
// leaves to private messages, and has nothing to do with the ids around it.
inline constexpr unsigned WM_LANGUAGE_CHANGED = 0x6D3;  // sent after a language switch

// --- Dialog templates -------------------------------------------------------
inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDD_FORM_STANDARD = 101;
inline constexpr unsigned IDD_FORM_DETAILED = 102;
inline constexpr unsigned IDD_PROGRESS = 108;
inline constexpr unsigned IDD_PROJECT_FILE = 109;
inline constexpr unsigned IDD_MK_NEW_MODEL = 130;
inline constexpr unsigned IDD_INPUT_ENERGY_WYX = 131;
// Ids are unique per resource kind, not across this list: 132 is this dialog, the IDI_SAVE icon
// and the string IDP_OLE_INIT_FAILED at once. A lookup therefore has to know which kind it wants,
// and a number found twice here is not by itself a clash.
inline constexpr unsigned IDD_COPY_ER = 132;
// The ER and TDLF dialogs come in pairs with the TDLF one directly after its ER twin: copy 132 and
// 133, edit 134 and 135, new 136 and 137.
inline constexpr unsigned IDD_COPY_TDLF = 133;
inline constexpr unsigned IDD_EDIT_ER = 134;
inline constexpr unsigned IDD_EDIT_TDLF = 135;
inline constexpr unsigned IDD_NEW_ER = 136;
inline constexpr unsigned IDD_NEW_TDLF = 137;
inline constexpr unsigned IDD_POSTPROCESSOR = 138;
inline constexpr unsigned IDD_POSTPROCESSOR_CALC = 139;
inline constexpr unsigned IDD_ER_TDLF_DB_PARAM = 140;
inline constexpr unsigned IDD_PROJECT = 241;
inline constexpr unsigned IDD_MK_INPUT_SHEET = 242;
inline constexpr unsigned IDD_MSG_IMPORT = 2011;
inline constexpr unsigned IDD_INPUT_ENERGY_TEMBRA = 2012;
inline constexpr unsigned IDD_WARNING = 12103;
inline constexpr unsigned IDD_MESSAGE_BOX = 12110;  // button texts of the message boxes
inline constexpr unsigned IDD_FILE_DIALOG = 12111;  // labels of the file prompts

// Controls
inline constexpr unsigned IDOK_CTRL = 1;
// Same values as the Win32 OK and Cancel buttons, and the same 1 and 2 that
// CMultiFileDialog::DoModal returns.
inline constexpr unsigned IDCANCEL_CTRL = 2;
inline constexpr unsigned IDC_INPLACE_EDIT = 1000;
inline constexpr unsigned IDC_TEXT2 = 1026;  // progress line 2; busy text
inline constexpr unsigned IDC_TEXT1 = 1028;  // progress line 1
inline constexpr unsigned IDC_MAIN_BAR = 1121;
inline constexpr unsigned IDC_SUB_BAR = 1123;
inline constexpr unsigned IDC_WARNING_TEXT = 12003;
// Control ids have meaning only inside one dialog. Here 1 and 2 are the look-in and file name
// labels of dialog 12111, while in other dialogs the same numbers are OK and Cancel, so a control
// text must be looked up by dialog id and control id together.
inline constexpr unsigned IDC_FILE_LOOK_IN = 1;  // file prompt labels (dialog 12111)
inline constexpr unsigned IDC_FILE_NAME = 2;
inline constexpr unsigned IDC_FILE_TYPE = 3;
inline constexpr unsigned IDC_FILE_OPEN = 4;
inline constexpr unsigned IDC_FILE_SAVE = 5;
inline constexpr unsigned IDC_FILE_CANCEL = 6;
// Another private window message, WM_USER + 0x2003, and not a control id in spite of its place in
// this group.
inline constexpr unsigned WM_PROGRESS_CANCELLED = 0x2403;  // to the progress window's parent

// Icons
inline constexpr unsigned IDI_SAVE = 132;  // browse for a file to write
inline constexpr unsigned IDI_PROJECT = 143;
inline constexpr unsigned IDI_BROWSE = 3001;

// --- File prompts: filters and titles ---------------------------------------
inline constexpr unsigned IDS_FILTER_MODEL = 129;
inline constexpr unsigned IDS_FILTER_INPUT_ENERGY = 130;
inline constexpr unsigned IDS_FILTER_WORKBOOK = 131;
// The filter strings skip from 131 to 133 because 132 is already a string, IDP_OLE_INIT_FAILED.
inline constexpr unsigned IDS_FILTER_DATABASE = 133;
// IDS_ and IDP_ names draw on one string number space, and the groups here are by topic. The 5000s
// are therefore interleaved: 5011 and 5013 are prompt texts, while 5012 between them is
// IDP_PROJECT_READY in the message group. Search the whole list for a number before adding a
// string.
inline constexpr unsigned IDS_TITLE_OPEN_MODEL = 5002;
inline constexpr unsigned IDS_CAPTION_MODEL_CHANGED = 5003;
inline constexpr unsigned IDS_TITLE_OPEN_INPUT_ENERGY = 5007;
inline constexpr unsigned IDS_COL_FILE_NAME = 5008;
inline constexpr unsigned IDS_TITLE_OPEN_ER_DB = 5009;
inline constexpr unsigned IDS_TITLE_OPEN_TDLF_DB = 5010;
inline constexpr unsigned IDS_COL_FOLDER = 5011;
inline constexpr unsigned IDS_TITLE_RESULT_WORKBOOK = 5013;
// From here each filter is followed by the title of the same prompt, 5111 with 5112 and 5113 with
// 5114. The earlier prompts do not follow this: the model filter is 129 and its title 5002.
inline constexpr unsigned IDS_FILTER_ANALYSIS_PROJECT = 5111;
inline constexpr unsigned IDS_TITLE_ANALYSIS_PROJECT = 5112;
inline constexpr unsigned IDS_FILTER_INPUT_ENERGY_OUT = 5113;
inline constexpr unsigned IDS_TITLE_INPUT_ENERGY_OUT = 5114;

// --- Messages ---------------------------------------------------------------
inline constexpr unsigned IDP_OLE_INIT_FAILED = 132;
inline constexpr unsigned IDP_BRIX_START_FAILED = 5000;
inline constexpr unsigned IDP_PROJECT_FAILED = 5004;
// The failure text of the first step sits apart from the other step failures, which start at 5020.
// Arithmetic between the step blocks does not reach it.
inline constexpr unsigned IDP_BUILD_MODEL_INFO_FAILED = 5005;
inline constexpr unsigned IDP_PROJECT_READY = 5012;
inline constexpr unsigned IDP_EXCEL_START_FAILED = 5014;
inline constexpr unsigned IDP_NO_TARGET_NAME = 5015;
inline constexpr unsigned IDP_NO_INPUT_POWER_FILE = 5017;
inline constexpr unsigned IDP_NO_MEASURED_DATA = 5018;
inline constexpr unsigned IDP_NO_MODEL_DATA = 5019;
// Step failures
inline constexpr unsigned IDP_EXTERIOR_MODEL_FAILED = 5020;
// From the exterior model step to the results step, failures and successes list the steps in the
// same order, 15 apart. This step fails with 5021 and succeeds with 5021 + 15 = 5036. Inserting a
// step in one block alone would break that correspondence.
inline constexpr unsigned IDP_EXTERIOR_DCLF_TDLF_FAILED = 5021;
inline constexpr unsigned IDP_EXTERIOR_CLF_DIP_FAILED = 5022;
inline constexpr unsigned IDP_TR_CLF_TARGETS_FAILED = 5023;
inline constexpr unsigned IDP_PANEL_CLFS_FAILED = 5024;
inline constexpr unsigned IDP_SIP_PANEL_CLFS_FAILED = 5025;
inline constexpr unsigned IDP_RAD_CLFS_FAILED = 5026;
inline constexpr unsigned IDP_RAD_CLF_DIP_FAILED = 5027;
inline constexpr unsigned IDP_CAVITY_PANEL_CLFS_FAILED = 5028;
inline constexpr unsigned IDP_EXTERIOR_IDCG_CLF_FAILED = 5029;
inline constexpr unsigned IDP_TR_RAD_CLF_FAILED = 5030;
inline constexpr unsigned IDP_EXPORT_MODEL_DATA_FAILED = 5031;
inline constexpr unsigned IDP_RESULTS_FAILED = 5032;
// The spacing of 15 ends before this entry: 5033 + 15 is 5048, which is IDP_RUN_ALL_DONE and not a
// success text for preparing the model.
inline constexpr unsigned IDP_PREPARE_MODEL_FAILED = 5033;
// Step successes
inline constexpr unsigned IDP_BUILD_MODEL_INFO_DONE = 5034;
// Success and progress texts are 17 apart for each step, run-all included: 5035 + 17 = 5052 for
// the exterior model and 5048 + 17 = 5065 for run-all.
inline constexpr unsigned IDP_EXTERIOR_MODEL_DONE = 5035;
inline constexpr unsigned IDP_EXTERIOR_DCLF_TDLF_DONE = 5036;
inline constexpr unsigned IDP_EXTERIOR_CLF_DIP_DONE = 5037;
inline constexpr unsigned IDP_TR_CLF_TARGETS_DONE = 5038;
inline constexpr unsigned IDP_PANEL_CLFS_DONE = 5039;
inline constexpr unsigned IDP_SIP_PANEL_CLFS_DONE = 5040;
inline constexpr unsigned IDP_RAD_CLFS_DONE = 5041;
inline constexpr unsigned IDP_RAD_CLF_DIP_DONE = 5042;
inline constexpr unsigned IDP_CAVITY_PANEL_CLFS_DONE = 5043;
inline constexpr unsigned IDP_EXTERIOR_IDCG_CLF_DONE = 5044;
inline constexpr unsigned IDP_TR_RAD_CLF_DONE = 5045;
inline constexpr unsigned IDP_EXPORT_MODEL_DATA_DONE = 5046;
inline constexpr unsigned IDP_RESULTS_DONE = 5047;
inline constexpr unsigned IDP_RUN_ALL_DONE = 5048;
// The two cancel texts fill 5049 and 5050 between the success and progress blocks. They belong to
// no single step.
inline constexpr unsigned IDP_CANCELLED = 5049;
inline constexpr unsigned IDS_CANCEL_PENDING = 5050;
// Progress texts of the step runners
inline constexpr unsigned IDS_PROG_BUILD_MODEL_INFO = 5051;
// A step's question is its progress text plus 15, so this step asks with 5052 + 15 = 5067. The
// relation holds from building the model info (5051, 5066) to run-all (5065, 5080).
inline constexpr unsigned IDS_PROG_EXTERIOR_MODEL = 5052;
inline constexpr unsigned IDS_PROG_EXTERIOR_DCLF_TDLF = 5053;
inline constexpr unsigned IDS_PROG_EXTERIOR_CLF_DIP = 5054;
inline constexpr unsigned IDS_PROG_TR_CLF_TARGETS = 5055;
inline constexpr unsigned IDS_PROG_PANEL_CLFS = 5056;
inline constexpr unsigned IDS_PROG_SIP_PANEL_CLFS = 5057;
inline constexpr unsigned IDS_PROG_RAD_CLFS = 5058;
inline constexpr unsigned IDS_PROG_RAD_CLF_DIP = 5059;
inline constexpr unsigned IDS_PROG_CAVITY_PANEL_CLFS = 5060;
inline constexpr unsigned IDS_PROG_EXTERIOR_IDCG_CLF = 5061;
inline constexpr unsigned IDS_PROG_TR_RAD_CLF = 5062;
inline constexpr unsigned IDS_PROG_EXPORT_MODEL_DATA = 5063;
inline constexpr unsigned IDS_PROG_RESULTS = 5064;
inline constexpr unsigned IDS_PROG_RUN_ALL = 5065;
// Questions before a step
inline constexpr unsigned IDP_ASK_BUILD_MODEL_INFO = 5066;
inline constexpr unsigned IDP_ASK_EXTERIOR_MODEL = 5067;
inline constexpr unsigned IDP_ASK_EXTERIOR_DCLF_TDLF = 5068;
inline constexpr unsigned IDP_ASK_EXTERIOR_CLF_DIP = 5069;
inline constexpr unsigned IDP_ASK_TR_CLF_TARGETS = 5070;
inline constexpr unsigned IDP_ASK_PANEL_CLFS = 5071;
inline constexpr unsigned IDP_ASK_SIP_PANEL_CLFS = 5072;
inline constexpr unsigned IDP_ASK_RAD_CLFS = 5073;
inline constexpr unsigned IDP_ASK_RAD_CLF_DIP = 5074;
inline constexpr unsigned IDP_ASK_CAVITY_PANEL_CLFS = 5075;
inline constexpr unsigned IDP_ASK_EXTERIOR_IDCG_CLF = 5076;
inline constexpr unsigned IDP_ASK_TR_RAD_CLF = 5077;
inline constexpr unsigned IDP_ASK_EXPORT_MODEL_DATA = 5078;
inline constexpr unsigned IDP_ASK_RESULTS = 5079;
inline constexpr unsigned IDP_ASK_RUN_ALL = 5080;
// The block of step questions ends at 5080. From here on the numbers follow no common step order,
// and related texts have to be paired by name.
inline constexpr unsigned IDP_NO_MAX_CLFS = 5081;
inline constexpr unsigned IDP_SHEET_WRITE_FAILED = 5082;
// The post-processor has question, success and failure in a row, 5083 to 5085. The ER and IP
// checks below use the same order, from 5100 and 5103.
inline constexpr unsigned IDP_ASK_POSTPROCESSOR = 5083;
inline constexpr unsigned IDP_POSTPROCESSOR_DONE = 5084;
inline constexpr unsigned IDP_POSTPROCESSOR_FAILED = 5085;
// The two summary sheet names are not neighbours: B is 5086 and A is 5097.
inline constexpr unsigned IDS_SHEET_SUMMARY_B = 5086;
inline constexpr unsigned IDS_COL_CASE_LABEL = 5087;
inline constexpr unsigned IDS_COL_SHEET_NAME = 5088;
inline constexpr unsigned IDS_COL_CASE_MODEL1 = 5089;
inline constexpr unsigned IDS_COL_CASE_MODEL2 = 5090;
inline constexpr unsigned IDP_ASK_EXPERIMENT_WORKBOOK = 5091;
inline constexpr unsigned IDS_SHEET_SUMMARY_A = 5097;
inline constexpr unsigned IDS_PROG_WRITING_SHEETS = 5098;
inline constexpr unsigned IDP_ASK_RESET_PROJECT = 5099;
inline constexpr unsigned IDP_ASK_ER_CHECK = 5100;
inline constexpr unsigned IDP_ER_CHECK_DONE = 5101;
inline constexpr unsigned IDP_ER_CHECK_FAILED = 5102;
inline constexpr unsigned IDP_ASK_IP_CHECK = 5103;
inline constexpr unsigned IDP_IP_CHECK_DONE = 5104;
inline constexpr unsigned IDP_IP_CHECK_FAILED = 5105;
inline constexpr unsigned IDP_ASK_INPUT_SHEET = 5106;
// The order is reversed for the input sheet: failure is 5107 and success 5108, where the checks
// above have success first. Code that derives the outcome id from the question id would report the
// opposite result here.
inline constexpr unsigned IDP_INPUT_SHEET_FAILED = 5107;
inline constexpr unsigned IDP_INPUT_SHEET_DONE = 5108;
inline constexpr unsigned IDS_PROG_IE_CHECK = 5109;
inline constexpr unsigned IDS_IP_CHECK = 5110;  // progress text and button caption
// 5111 to 5114 are not free; they are the filters and titles in the file prompt group.
inline constexpr unsigned IDP_WYX_START_FAILED = 5115;
inline constexpr unsigned IDP_NO_DAQ_DATA = 5116;
// Each of the two fixes has four consecutive ids: question, success, failure and progress text.
// The SI2S set is the A2S set plus 4, for example 5120 + 4 = 5124 for the progress text.
inline constexpr unsigned IDP_ASK_A2S_FIX = 5117;
inline constexpr unsigned IDP_A2S_FIX_DONE = 5118;
inline constexpr unsigned IDP_A2S_FIX_FAILED = 5119;
inline constexpr unsigned IDS_PROG_A2S_FIX = 5120;
inline constexpr unsigned IDP_ASK_SI2S_FIX = 5121;
inline constexpr unsigned IDP_SI2S_FIX_DONE = 5122;
inline constexpr unsigned IDP_SI2S_FIX_FAILED = 5123;
inline constexpr unsigned IDS_PROG_SI2S_FIX = 5124;
inline constexpr unsigned IDP_TDLF_DATA_ADDED = 5125;
inline constexpr unsigned IDP_NO_POSITIVE_DLF = 5126;
// The numbering jumps from 5126 to 5165 and has further holes after it, such as 5167 and 5174.
// Since stored files, templates and peers refer to numbers, closing a hole by renumbering would
// redirect their references to other texts.
inline constexpr unsigned IDP_EXPORT_INPUT_ENERGY_FAILED = 5165;
inline constexpr unsigned IDP_NO_DAQ_PROJECT = 5166;
inline constexpr unsigned IDP_VALUE_COUNT_MISMATCH = 5168;
inline constexpr unsigned IDS_ITEM_MAWYX = 5169;
inline constexpr unsigned IDS_ITEM_TOWYX = 5170;
inline constexpr unsigned IDS_ITEM_LIWYX = 5171;
inline constexpr unsigned IDS_ITEM_TEMBRA = 5172;
inline constexpr unsigned IDP_ASK_REMOVE_CASE = 5173;
inline constexpr unsigned IDP_ASK_WRITE_INPUT_SHEET = 5175;
inline constexpr unsigned IDP_ASK_NEW_PROJECT = 5176;
inline constexpr unsigned IDS_SOURCE_WYX = 5177;
inline constexpr unsigned IDS_SOURCE_TEMBRA = 5178;
inline constexpr unsigned IDS_ITEM_FILE = 5179;
// As with the dialogs, the ER text comes first and its TDLF twin is one higher: 5180 and 5181,
// 5185 and 5186, 5190 and 5191.
inline constexpr unsigned IDP_ER_DB_EMPTY = 5180;
inline constexpr unsigned IDP_TDLF_DB_EMPTY = 5181;
inline constexpr unsigned IDP_BUILD_AFTER_DB_FAILED = 5184;
inline constexpr unsigned IDP_ER_COPY_SOURCE_MISSING = 5185;
inline constexpr unsigned IDP_TDLF_COPY_SOURCE_MISSING = 5186;
inline constexpr unsigned IDP_NO_ASEA_MODEL_DATA = 5187;
inline constexpr unsigned IDP_ASK_WRITE_AND_SHOW = 5189;
inline constexpr unsigned IDP_NO_ER_TEMPLATE = 5190;
inline constexpr unsigned IDP_NO_TDLF_TEMPLATE = 5191;
inline constexpr unsigned IDS_PROG_FETCH_DATABASES = 5192;
// The version check has three separate outcomes, 5193 to 5195, so a check that failed is not
// reported as being up to date.
inline constexpr unsigned IDP_NEWER_VERSION = 5193;
inline constexpr unsigned IDP_UP_TO_DATE = 5194;
inline constexpr unsigned IDP_VERSION_CHECK_FAILED = 5195;
// Formatted messages
inline constexpr unsigned IDP_MODEL_OPEN_FAILED = 7000;  // path, "\n" + the server's reason or ""
// Texts in this group are completed with values at run time. Where a comment beside an id lists
// values, it gives what the message carries, and the English and Japanese texts must both accept
// the same ones.
inline constexpr unsigned IDP_CONFIRM_MODEL_CHANGE = 7001;
inline constexpr unsigned IDP_FILE_CREATE_FAILED = 7003;
inline constexpr unsigned IDP_FILE_OPEN_FAILED = 7004;
inline constexpr unsigned IDP_COPY_FAILED = 7005;
inline constexpr unsigned IDP_WORKBOOK_OPEN_FAILED = 7006;
inline constexpr unsigned IDP_NOT_INPUT_WORKBOOK = 7007;
inline constexpr unsigned IDP_TARGET_NOT_SUBSYSTEM = 7008;
inline constexpr unsigned IDP_INPUT_POWER_FILE_MISSING = 7009;
// The prefix rule binds the text in both language modules, so a translation may change only what
// follows "1J".
inline constexpr unsigned IDS_UNIT_INPUT_HEADER = 7011;  // must begin with "1J"
inline constexpr unsigned IDP_TOO_MANY_CORRECTED_PAIRS = 7012;
inline constexpr unsigned IDP_BAD_INPUT_POWER_FILE = 7013;
inline constexpr unsigned IDP_RECEIVER_NO_ER = 7015;
inline constexpr unsigned IDP_TARGET_NO_RHS = 7017;
inline constexpr unsigned IDP_IMPORT_NO_NAME = 7018;
inline constexpr unsigned IDP_INPUT_POWER_NOT_COMPUTED = 7019;
inline constexpr unsigned IDS_REMAINING_TIME = 7020;
inline constexpr unsigned IDP_MODEL_NOT_SOLVED = 7021;
inline constexpr unsigned IDP_VERSION_TOO_OLD = 7022;
inline constexpr unsigned IDP_WYX_OPEN_FAILED = 7023;
inline constexpr unsigned IDP_SHEET_ACTIVATE_FAILED = 7024;
inline constexpr unsigned IDS_CASE_HEADER = 7025;
inline constexpr unsigned IDP_DB_WRITE_FAILED = 7027;
inline constexpr unsigned IDP_LEVELS_NOT_VALID = 7028;  // case, target and band list
inline constexpr unsigned IDP_DB_BACKUP_FAILED = 7029;
inline constexpr unsigned IDP_ASK_WRITE_RESULTS = 7030;
inline constexpr unsigned IDP_NO_POWER_FUNCTION = 7031;
inline constexpr unsigned IDP_INPUT_POWER_UNREADABLE = 7032;
inline constexpr unsigned IDP_INPUT_ENERGY_EXPORTED = 7033;
inline constexpr unsigned IDP_APP_NOT_STARTED = 7034;
inline constexpr unsigned IDP_NO_MORE_SOURCES = 7035;
inline constexpr unsigned IDP_NO_MORE_ITEMS = 7036;
inline constexpr unsigned IDP_NO_MATCHING_SOURCE = 7037;
inline constexpr unsigned IDP_FILE_NAME_OUTSIDE_PROJECT = 7038;
inline constexpr unsigned IDP_MODEL_CLFS_NOT_READ = 7045;    // target, reason
inline constexpr unsigned IDP_EXPORT_WRITE_FAILED = 7046;    // write, band, reason
inline constexpr unsigned IDP_PROJECT_NOT_SAVED = 7050;      // project file path
inline constexpr unsigned IDP_MODEL_NOT_SAVED = 7051;        // model file path
inline constexpr unsigned IDP_SHEET_NOT_DATABASE = 7060;     // sheet name
// The entries from 7060 to 7062 name the offending sheet, and this one also names the header cell,
// so each refusal points at the place to correct.
inline constexpr unsigned IDP_SHEET_RAGGED_BLOCK = 7061;     // sheet name, header cell
inline constexpr unsigned IDP_SHEET_NO_BAND_RANGE = 7062;    // sheet name
inline constexpr unsigned IDP_RESULT_SHEET_RESERVED = 7070;  // sheet name
// Post-processor: the accuracy summary
inline constexpr unsigned IDP_SUMMARY_FAILED = 7071;  // reason (may be empty)
// A step's inputs
inline constexpr unsigned IDP_STEP_INPUT_STALE = 7080;  // earlier step, array, held, expected
// The INPUT sheet and the database workbooks as other programs write them
inline constexpr unsigned IDP_INPUT_SHEET_BEYOND_LIMIT = 7260;  // cell
// This group and the next are placed by topic, not by value: 7260 and 7261 stand before 7110 and
// 7111.
inline constexpr unsigned IDP_SHEET_CELL_LINE_BREAK = 7261;     // sheet name, cell
// Sizes read from files, refused beyond what the model or the sheet can hold
inline constexpr unsigned IDP_INPUT_POWER_TOO_MANY_VALUES = 7110;  // file, values, bands allowed
inline constexpr unsigned IDP_INPUT_SHEET_TOO_LARGE = 7111;  // band rows, target blocks, cases
inline constexpr unsigned IDP_SETTINGS_STORE_FAILED = 12302;
inline constexpr unsigned IDP_PARSE_REAL = 61715;  // a field that must hold a number

// Front panel while a computation runs
inline constexpr unsigned IDS_CLOSE_WHILE_RUNNING = 7310;  // status line on a refused close

// The project file and the preparation of a new project
inline constexpr unsigned IDP_NO_BRIX_INSTALL_DIR = 7120;       // settings file path
inline constexpr unsigned IDP_PROJECT_FILE_OPEN_FAILED = 7121;  // path
// This message is built from two strings: the reason is itself one of the texts 7124 to 7127,
// loaded first and inserted after the path. The open and save failures on either side carry a path
// alone.
inline constexpr unsigned IDP_PROJECT_FILE_READ_FAILED = 7122;  // path, reason (7124 to 7127)
inline constexpr unsigned IDP_PROJECT_FILE_SAVE_FAILED = 7123;  // path
// This text and the three after it are reasons to be placed inside message 7122, so they should
// read as part of that sentence and not as complete messages. A fifth reason would need a number
// outside this run, or at least a change to the range noted at 7122.
inline constexpr unsigned IDS_ARCHIVE_TRUNCATED = 7124;
inline constexpr unsigned IDS_ARCHIVE_NOT_PROJECT = 7125;
inline constexpr unsigned IDS_ARCHIVE_NEWER_SCHEMA = 7126;
inline constexpr unsigned IDS_ARCHIVE_DAMAGED = 7127;

// Front-panel button captions
inline constexpr unsigned IDS_BTN_PROJECT = 32777;
// The captions are strings numbered 32777 to 32800, directly after the menu commands that end at
// 32776. Their order is not that of the step messages: the panel step is 5056 among the progress
// texts and 32785 here, while the SIP panel step after it is 5057 there but 32789 here.
inline constexpr unsigned IDS_BTN_INPUT_SHEET = 32778;
inline constexpr unsigned IDS_BTN_ER_CHECK = 32779;
inline constexpr unsigned IDS_BTN_BUILD_MODEL_INFO = 32780;
inline constexpr unsigned IDS_BTN_EXTERIOR_MODEL = 32781;
inline constexpr unsigned IDS_BTN_EXTERIOR_DCLF_TDLF = 32782;
inline constexpr unsigned IDS_BTN_EXTERIOR_CLF_DIP = 32783;
inline constexpr unsigned IDS_BTN_TR_CLF_TARGETS = 32784;
inline constexpr unsigned IDS_BTN_PANEL_CLFS = 32785;
inline constexpr unsigned IDS_BTN_RAD_CLFS = 32786;
inline constexpr unsigned IDS_BTN_CAVITY_PANEL_CLFS = 32787;
inline constexpr unsigned IDS_BTN_A2S_FIX = 32788;
inline constexpr unsigned IDS_BTN_SIP_PANEL_CLFS = 32789;
inline constexpr unsigned IDS_BTN_SI2S_FIX = 32790;
// A caption ending in 2 is a second one for a step that already has a caption above. The question,
// progress, success and failure blocks have a single id for such a step, so there is no matching
// second message.
inline constexpr unsigned IDS_BTN_RAD_CLFS2 = 32791;
inline constexpr unsigned IDS_BTN_CAVITY_PANEL_CLFS2 = 32792;
inline constexpr unsigned IDS_BTN_SIP_PANEL_CLFS2 = 32793;
inline constexpr unsigned IDS_BTN_RAD_CLF_DIP = 32794;
inline constexpr unsigned IDS_BTN_EXTERIOR_IDCG_CLF = 32795;
inline constexpr unsigned IDS_BTN_TR_RAD_CLF = 32796;
inline constexpr unsigned IDS_BTN_EXPORT_MODEL_DATA = 32797;
inline constexpr unsigned IDS_BTN_RESULTS = 32798;
inline constexpr unsigned IDS_BTN_RUN_ALL = 32799;
inline constexpr unsigned IDS_BTN_POSTPROCESSOR = 32800;

// --- Main frame caption -------------------------------------------------------
inline constexpr unsigned AFX_IDS_UNTITLED = 57345;  // name of a document not yet saved (0xE001)

// Language ids
inline constexpr unsigned LANG_ENGLISH = 9;
// Windows primary language ids, without a sublanguage. A full language id has to be reduced to its
// low ten bits before comparing: 1041 (0x0411) & 0x3FF gives 17, and 1033 (0x0409) gives 9.
inline constexpr unsigned LANG_JAPANESE = 17;

}  // namespace qelso::res
