#pragma once
#include <QDialog>

#include <string>

// "Import Correspondents": loads correspondents (e-mail address, names, organisation, business
// phone) from a comma-separated file the user chooses into the catalog; each row updates the
// name folders holding the address or makes a correspondent folder for it. The file is
// normally written by an outside exporter, which the dialog can start.
class TFormImportCorrespondents : public QDialog {
  Q_OBJECT
 public:
  // The exporter's file name, looked for in the program's own folder.
  static constexpr const char* C_ExporterName = "VobExportToKep";
  // The file the exporter writes, proposed in the file dialog.
  static constexpr const char* C_ImportFileName = "KepImportCorrespondents.csv";

  explicit TFormImportCorrespondents(QWidget* Parent = nullptr);
  static void CreateAndShowModal();

  // Starts the exporter with an argument vector; raises "ShellExecute error %d" (the errno)
  // when it cannot be started. The dialog does not wait for it.
  void ExportClick();
  // Asks for the file (the dialog starts in the program's private data folder), imports each
  // usable row and says "%d rows imported."; rows left out are written to the error log.
  void ImportClick();
  // Imports the file's rows; answers the number imported. Raises when the file cannot be read
  // or a request fails (the rows before it stay imported).
  static int ImportFile(const std::string& FileName);
  // The folder the file dialog starts in.
  static std::string InitialFolder();
};
