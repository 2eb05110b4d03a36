#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Lum/LumGlobal.h"
#include "Lum/LumSet.h"

// Every modal dialog of the program goes through this service. The user interface registers
// its implementation at start-up; engine code asks through the static entry points of
// TLumDialogService from any thread:
// - with no implementation registered (command mode, engine tests) a dialog answers at once
//   as a user who closes it unread would (LumUnattendedAnswer: Cancel or No, never Yes) and
//   the question is logged;
// - on a worker thread the dialog is handed to the main thread (TLumMainThread) and the worker
//   waits for the answer; when shut-down releases the wait, the worker gets that same answer.

// ---- Message dialogs ------------------------------------------------------------------------

// The kinds of message, in the platform's order; each but custom has its system icon.
enum TMsgDlgType : uint8_t {
  mtWarning = 0,
  mtError = 1,
  mtInformation = 2,
  mtConfirmation = 3,
  mtCustom = 4,
};

// The buttons, in the platform's order: a dialog lays out its set's members in this order.
enum TMsgDlgBtn : uint8_t {
  mbYes = 0,
  mbNo = 1,
  mbOK = 2,
  mbCancel = 3,
  mbAbort = 4,
  mbRetry = 5,
  mbIgnore = 6,
  mbAll = 7,
  mbNoToAll = 8,
  mbYesToAll = 9,
  mbHelp = 10,
  mbClose = 11,
};
using TMsgDlgButtons = TLumSet<TMsgDlgBtn, 12>;

// The answer of a modal dialog: the modal result of the button that closed it.
using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 12;
inline constexpr TModalResult mrNoToAll = 13;
inline constexpr TModalResult mrYesToAll = 14;

// The control name ("Yes"), caption ("&Yes") and modal result (6) of a button. Help and Close
// have the modal result 0: they do not close the dialog.
const char* LumButtonName(TMsgDlgBtn Button);
const char* LumButtonCaption(TMsgDlgBtn Button);
TModalResult LumButtonModalResult(TMsgDlgBtn Button);
// The name of a message kind ("Warning", "Error", "Information", "Confirmation", "Custom").
const char* LumMessageKindName(TMsgDlgType Kind);

// The default button (Enter): OK when in the set, else Yes when in the set, else Retry when in
// the set; none otherwise.
std::optional<TMsgDlgBtn> LumDefaultButton(const TMsgDlgButtons& Buttons);
// The cancel button (Esc): Cancel when in the set, else No when in the set, else OK when in
// the set; none otherwise.
std::optional<TMsgDlgBtn> LumCancelButton(const TMsgDlgButtons& Buttons);

// One message dialog: the plain one (Html false) or the HTML one.
struct TLumMessageRequest {
  // The text as shown: plain text, or an HTML fragment with its values already escaped and
  // the product names put in.
  std::string Message;
  bool Html = false;
  TMsgDlgType Kind = mtInformation;
  TMsgDlgButtons Buttons{mbOK};
  int32_t HelpContext = 0;
  // Position of the plain dialog; -1 keeps its centring. The HTML dialog centres itself.
  int32_t X = -1;
  int32_t Y = -1;
  std::string HelpFile;
  // HTML dialog: the label width in pixels (0 keeps the form's own width) and the handler
  // called with a link's target when the user clicks it (may be empty).
  int32_t LabelWidth = 0;
  std::function<void(const std::string& Target)> LinkHandler;
};

// What a message dialog answers when nobody can be asked: its cancel button's modal result
// (Cancel, else No, else OK: what Esc gives), else mrCancel (what closing the window gives).
// Never Yes: an unanswered question must not agree to what it asks. Never Retry either: asked
// again and again with nobody there, it would never end.
TModalResult LumUnattendedAnswer(const TLumMessageRequest& Request);

// ---- Exception dialog -----------------------------------------------------------------------

class TLumExceptionHandler;

// One exception shown by the exception dialog. The texts are the handler's (its message,
// knowledge-base article, error code information, class name and signature).
struct TLumExceptionDialogRequest {
  TeLumExceptionDisplay DisplayFlags = lumDisplayAsException;
  // Opens expanded (a full exception report) or collapsed (messages and application errors).
  bool Expanded = false;
  // The exception is a named error without a knowledge-base article: offer the solution check.
  bool ShowCheckForSolution = false;
  std::string Message;
  std::string KbArticle;
  std::string ErrorCodeInfo;
  std::string ClassName;
  std::string Signature;
  std::string ReportId;
  // Builds (once) and returns the full report, for the report viewer. Call on the main thread
  // while the dialog is showing.
  std::function<std::vector<std::string>()> FullReport;
  // The handler whose exception is shown, for the report sender and the solution check.
  TLumExceptionHandler* Handler = nullptr;
};

// How the user left the exception dialog.
enum TeLumExceptionDialogAction : uint8_t {
  lumExceptionDialogClosed = 0,  // OK or Close
  lumExceptionDialogSendReport = 1,  // "Send Error Report..."
  lumExceptionDialogCheckSolution = 2,  // "Check for solution..."
};

struct TLumExceptionDialogAnswer {
  TModalResult ModalResult = mrOk;
  TeLumExceptionDialogAction Action = lumExceptionDialogClosed;
  // The state the dialog was in when it closed.
  bool Expanded = false;
};

// ---- File dialog ----------------------------------------------------------------------------

// The options of the file-open dialog.
enum TeLumOpenOption : uint8_t {
  lumOpenHideReadOnly = 0,   // no "open read-only" choice
  lumOpenNoChangeDir = 1,    // the process's current folder stays as it is
  lumOpenFileMustExist = 2,  // only an existing file can be chosen
  lumOpenEnableSizing = 3,   // the dialog can be resized
};
using TLumOpenOptions = TLumSet<TeLumOpenOption, 4>;

// One file-open dialog.
struct TLumOpenFileRequest {
  std::string Title;
  // The folder the dialog starts in (may be empty: the dialog's own choice).
  std::string InitialDir;
  // The file name proposed in the name field.
  std::string FileName;
  // Pairs of description and pattern, each separated by "|" ("Text files|*.txt|All|*").
  std::string Filter;
  TLumOpenOptions Options;
  // The extension (without its dot) given to a typed name that has none.
  std::string DefaultExt;
};

// ---- The service ----------------------------------------------------------------------------

// What the user interface implements. Called on the main thread only. New dialogs are added
// with a default implementation that answers as an absent user interface would, so that an
// older implementation (or a test double) keeps working.
class ILumDialogService {
 public:
  virtual ~ILumDialogService() = default;
  // Shows the message dialog modally and returns the modal result of the button pressed.
  virtual TModalResult MessageDialog(const TLumMessageRequest& Request) = 0;
  // Shows the exception dialog modally. The dialog itself opens the report viewer, the send
  // form and the solution check; the answer says what the user did.
  virtual TLumExceptionDialogAnswer ExceptionDialog(const TLumExceptionDialogRequest& Request) = 0;
  // Shows the file-open dialog modally: the chosen file's full path, none when cancelled.
  virtual std::optional<std::string> OpenFileDialog(const TLumOpenFileRequest& Request) {
    (void)Request;
    return std::nullopt;
  }
  // Shows the file-save dialog modally (the options do not apply): the chosen path, none
  // when cancelled. Whether the file exists is the caller's question.
  virtual std::optional<std::string> SaveFileDialog(const TLumOpenFileRequest& Request) {
    (void)Request;
    return std::nullopt;
  }
};

// The registration point and the entry points every caller uses.
class TLumDialogService {
 public:
  // Registers the implementation (not owned; it must outlive its registration) and returns
  // the one it replaces. nullptr unregisters.
  static ILumDialogService* Register(ILumDialogService* Service);
  static ILumDialogService* Registered();

  // Shows a message dialog and returns its modal result. From any thread. With nothing
  // registered, or when shut-down releases a worker's wait, answers LumUnattendedAnswer and
  // writes the question to the error log.
  static TModalResult MessageDlg(const TLumMessageRequest& Request);
  // The usual forms: a plain and an HTML message dialog.
  static TModalResult MessageDlg(const std::string& Message, TMsgDlgType Kind,
                                 const TMsgDlgButtons& Buttons, int32_t HelpContext = 0);
  static TModalResult HtmlMessageDlg(const std::string& Html, TMsgDlgType Kind,
                                     const TMsgDlgButtons& Buttons, int32_t HelpContext = 0);

  // Shows the exception dialog. From any thread. With nothing registered, or when shut-down
  // releases a worker's wait, the message goes to stderr (the exception handler decides what
  // the error log keeps) and the answer is "closed" in the state the dialog would have opened.
  static TLumExceptionDialogAnswer ShowExceptionDialog(const TLumExceptionDialogRequest& Request);

  // Shows the file-open dialog. From any thread. With nothing registered, or when shut-down
  // releases a worker's wait, the dialog counts as cancelled (none).
  static std::optional<std::string> OpenFileDlg(const TLumOpenFileRequest& Request);
  static std::optional<std::string> SaveFileDlg(const TLumOpenFileRequest& Request);

  // The text written for a question nobody could answer: the kind, the buttons, the answer
  // given, and the message as plain text (HTML tags dropped, line breaks kept, entities
  // decoded).
  static std::string UnansweredText(const TLumMessageRequest& Request, TModalResult Answer);
  // The plain text of an HTML fragment: "<BR>" and "<P>" become line breaks, other tags are
  // dropped, and the entities &lt; &gt; &amp; &quot; &#39; &nbsp; and numeric ones are decoded.
  static std::string HtmlToPlainText(const std::string& Html);
};
