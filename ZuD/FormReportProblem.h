#pragma once
#include <functional>
#include <iosfwd>
#include <string>

#include <QDialog>

class QLabel;
class QPushButton;

// The support form: the ways to get help, each with a link that acts. The problem report and
// the remote-support request compose a mail in the mail client whose body already carries the
// program's diagnostic data. Main thread only.
class TFormReportProblem : public QDialog {
  Q_OBJECT

 public:
  explicit TFormReportProblem(QWidget* Parent);

  static void CreateAndShowModal();
  // Compose and open the two support mails.
  static void ReportProblemViaEmail();
  static void RemoteSupportViaEmail();
  // The mail's body as ReportProblemViaEmail composes it (Remote: the remote-support one).
  static std::string SupportMailBody(bool Remote);
  // Append the last synchronisation run and the last Count error entries of the log folder.
  static void AddLastSync(std::ostream& Stream);
  static void AddLastErrors(std::ostream& Stream, int Count);

  // The help commands "Support" and "EmailComment" live with the commands, above this
  // library; they register here. None: "Support" opens the support site (when one is set) and
  // "EmailComment" composes a mail to the comment address.
  static void SetHelpCommand(std::function<void(const std::string& Name)> Run);
  static void RunHelpCommand(const std::string& Name);
  // The mail the support routes open (tests); none: the mail client's new mail.
  static void SetMailComposer(std::function<void(const std::string& To, const std::string& Subject,
                                                 const std::string& Body)> Compose);

  QLabel* LabelTechSupport = nullptr;
  QLabel* LabelReportProblem = nullptr;
  QLabel* LabelRemoteSupport = nullptr;
  QLabel* LabelMakeComment = nullptr;
  QLabel* LabelProSupport = nullptr;
  QPushButton* ButtonClose = nullptr;

 private:
  static void ComposeSupportMail(bool Remote);
};
