#pragma once
// libxlsxwriter packs its workbooks with the minizip functions zipOpen, zipOpenNewFileInZip4_64,
// zipWriteInFileInZip, zipCloseFileInZip and zipClose, looked up by name when the program starts.
// QuaZip exports functions of the same names from its own copy of minizip, which open QIODevices
// instead of file names; whichever library comes first serves both, and libxlsxwriter handing a
// file name to QuaZip's zipOpen crashes. The station needs both in one process (registers are read
// and written by the same panel), so it defines zipOpen itself: it opens the named file as a
// QFile and gives it to QuaZip's minizip, which then serves every later call of libxlsxwriter
// (those have the same meaning in both copies). QuaZip never calls zipOpen, only zipOpen2/3.
namespace xlsx::lxw_zip_bridge {

// Closes and frees the files zipOpen opened on this thread (after workbook_close has returned).
void release_files();

} // namespace xlsx::lxw_zip_bridge
