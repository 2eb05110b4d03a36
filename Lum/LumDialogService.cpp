/*
 * Routes dialog requests from any thread to the one registered service and supplies the answer
 * itself when nobody can be asked. Each entry point first prepares the unattended answer, then has
 * the main thread call the service, whose reply overwrites it. The registration is a single atomic
 * pointer, read once on the calling thread and again on the main thread. Message questions left
 * unanswered go to the error log as plain text, exceptions to stderr, while file dialogs just
 * return none.
 */
#include "Lum/LumDialogService.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"

namespace {

struct TButtonInfo {
  const char* Name;
  const char* Caption;
  TModalResult Result;
};

// Indexed by the numeric value of TMsgDlgBtn, so the rows must stay in the order of that
// enumeration.
constexpr TButtonInfo CButtons[] = {
    {"Yes", "&Yes", mrYes},
    {"No", "&No", mrNo},
    {"OK", "OK", mrOk},
    {"Cancel", "Cancel", mrCancel},
    {"Abort", "&Abort", mrAbort},
    {"Retry", "&Retry", mrRetry},
    {"Ignore", "&Ignore", mrIgnore},
    {"All", "&All", mrAll},
    {"NoToAll", "N&o to All", mrNoToAll},
    {"YesToAll", "Y&es to All", mrYesToAll},
    {"Help", "&Help", mrNone},
    {"Close", "Close", mrNone},
};

const TButtonInfo& Info(TMsgDlgBtn Button) {
  size_t I = static_cast<size_t>(Button);
  // A value outside the table falls back to row 2, the OK button, instead of reading past the end.
  return CButtons[I < std::size(CButtons) ? I : 2];
}

std::atomic<ILumDialogService*> GService{nullptr};

void LogUnanswered(const TLumMessageRequest& Request, TModalResult Answer) {
  // LogText never raises; building the text might (memory), and a dialog never does.
  try {
    TLumExceptionHandler::Instance().LogText(TLumDialogService::UnansweredText(Request, Answer),
                                             "Dialog");
  } catch (...) {
  }
}

// Appends the UTF-8 form of a code point.
void AppendCodePoint(std::string& Out, char32_t C) {
  // Zero, lone surrogates and values beyond the Unicode range have no usable character, so U+FFFD
  // stands in for them.
  if (C == 0 || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) C = 0xFFFD;
  std::u16string U;
  if (C >= 0x10000) {
    // Splits a code point above the basic plane into a surrogate pair. U+1F600 less 0x10000 is
    // 0xF600: the upper ten bits 0x3D give 0xD83D, the lower ten 0x200 give 0xDE00.
    C -= 0x10000;
    U += static_cast<char16_t>(0xD800 + (C >> 10));
    U += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  } else {
    U += static_cast<char16_t>(C);
  }
  Out += Utf16ToUtf8(U);
}

}  // namespace

const char* LumButtonName(TMsgDlgBtn Button) { return Info(Button).Name; }
const char* LumButtonCaption(TMsgDlgBtn Button) { return Info(Button).Caption; }
TModalResult LumButtonModalResult(TMsgDlgBtn Button) { return Info(Button).Result; }

const char* LumMessageKindName(TMsgDlgType Kind) {
  switch (Kind) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirmation";
    case mtCustom:
      break;
  }
  // Reached for mtCustom and for a value outside the enumeration.
  return "Custom";
}

std::optional<TMsgDlgBtn> LumDefaultButton(const TMsgDlgButtons& Buttons) {
  for (TMsgDlgBtn B : {mbOK, mbYes, mbRetry})
    if (Buttons.Contains(B)) return B;
  return std::nullopt;
}

std::optional<TMsgDlgBtn> LumCancelButton(const TMsgDlgButtons& Buttons) {
  for (TMsgDlgBtn B : {mbCancel, mbNo, mbOK})
    if (Buttons.Contains(B)) return B;
  return std::nullopt;
}

TModalResult LumUnattendedAnswer(const TLumMessageRequest& Request) {
  // With Yes and No the cancel button is No, so the answer is 7. Abort, Retry and Ignore hold no
  // cancel button, so the answer is mrCancel, 2.
  if (auto B = LumCancelButton(Request.Buttons)) return LumButtonModalResult(*B);
  return mrCancel;
}

ILumDialogService* TLumDialogService::Register(ILumDialogService* Service) {
  // Swaps in one atomic step, so two threads registering at once cannot both get the same
  // predecessor back.
  return GService.exchange(Service);
}

ILumDialogService* TLumDialogService::Registered() { return GService.load(); }

TModalResult TLumDialogService::MessageDlg(const TLumMessageRequest& Request) {
  TModalResult Unattended = LumUnattendedAnswer(Request);
  // Answers on the calling thread without involving the main thread, so nothing waits when no
  // service exists.
  if (!GService.load()) {
    LogUnanswered(Request, Unattended);
    return Unattended;
  }
  bool Asked = false;
  // Preset so that the result is valid even if the call below never runs.
  TModalResult Answer = Unattended;
  // The service is looked up again on the main thread: it may have gone meanwhile.
  TLumMainThread::RunAndWait([&] {
    if (ILumDialogService* Service = GService.load()) {
      Answer = Service->MessageDialog(Request);
      Asked = true;
    }
  });
  // Covers both ways to miss the service: it was unregistered before the main thread got to the
  // question, or the wait ended without the call being made.
  if (!Asked) LogUnanswered(Request, Answer);
  return Answer;
}

TModalResult TLumDialogService::MessageDlg(const std::string& Message, TMsgDlgType Kind,
                                           const TMsgDlgButtons& Buttons, int32_t HelpContext) {
  TLumMessageRequest R;
  R.Message = Message;
  R.Kind = Kind;
  R.Buttons = Buttons;
  R.HelpContext = HelpContext;
  // Fields not set here, such as the position, keep the defaults of the request.
  return MessageDlg(R);
}

TModalResult TLumDialogService::HtmlMessageDlg(const std::string& Html, TMsgDlgType Kind,
                                               const TMsgDlgButtons& Buttons,
                                               int32_t HelpContext) {
  TLumMessageRequest R;
  R.Message = Html;
  // Besides choosing the HTML dialog, this makes UnansweredText strip the tags if the question
  // ends up in the log.
  R.Html = true;
  R.Kind = Kind;
  R.Buttons = Buttons;
  R.HelpContext = HelpContext;
  return MessageDlg(R);
}

TLumExceptionDialogAnswer TLumDialogService::ShowExceptionDialog(
    const TLumExceptionDialogRequest& Request) {
  TLumExceptionDialogAnswer Answer;
  // Unless a service answers, the dialog counts as closed in the state it would have opened in.
  Answer.Expanded = Request.Expanded;
  bool Asked = false;
  if (GService.load()) {
    TLumMainThread::RunAndWait([&] {
      if (ILumDialogService* Service = GService.load()) {
        Answer = Service->ExceptionDialog(Request);
        Asked = true;
      }
    });
  }
  if (!Asked) {
    // Nobody to show it to: the console is the only place left for what the user would have
    // read. The error log gets the entry the exception's kind asks for, from the handler.
    std::string Text = Request.ClassName + ": " + Request.Message;
    std::fprintf(stderr, "%s\n", Text.c_str());
  }
  return Answer;
}

std::optional<std::string> TLumDialogService::OpenFileDlg(const TLumOpenFileRequest& Request) {
  // Stays none for a cancelled dialog and for an absent service alike; the caller cannot tell the
  // two apart.
  std::optional<std::string> Answer;
  if (GService.load()) {
    TLumMainThread::RunAndWait([&] {
      if (ILumDialogService* Service = GService.load()) Answer = Service->OpenFileDialog(Request);
    });
  }
  return Answer;
}

std::optional<std::string> TLumDialogService::SaveFileDlg(const TLumOpenFileRequest& Request) {
  std::optional<std::string> Answer;
  if (GService.load()) {
    TLumMainThread::RunAndWait([&] {
      if (ILumDialogService* Service = GService.load()) Answer = Service->SaveFileDialog(Request);
    });
  }
  return Answer;
}

std::string TLumDialogService::UnansweredText(const TLumMessageRequest& Request,
                                              TModalResult Answer) {
  std::string Buttons;
  for (TMsgDlgBtn B : Request.Buttons.Members()) {
    if (!Buttons.empty()) Buttons += ", ";
    Buttons += LumButtonName(B);
  }
  // An error with only an OK button starts with "Dialog without a user interface: Error [OK],
  // answered 1".
  std::string Text = "Dialog without a user interface: " +
                     std::string(LumMessageKindName(Request.Kind)) + " [" + Buttons +
                     "], answered " + std::to_string(Answer) + "\r\n";
  // Only HTML is converted; in a plain message "<" and "&" are literal characters and must
  // survive.
  Text += Request.Html ? HtmlToPlainText(Request.Message) : Request.Message;
  return Text;
}

std::string TLumDialogService::HtmlToPlainText(const std::string& Html) {
  std::string Out;
  size_t I = 0;
  while (I < Html.size()) {
    char C = Html[I];
    if (C == '<') {
      size_t End = Html.find('>', I);
      // A "<" that is never closed is no tag: the rest is copied unchanged so that no text is
      // lost.
      if (End == std::string::npos) {
        Out += Html.substr(I);
        break;
      }
      std::string Tag = LumLowerAscii(Html.substr(I + 1, End - I - 1));
      while (!Tag.empty() && (Tag.back() == '/' || Tag.back() == ' ')) Tag.pop_back();
      // Cuts off attributes, so "p align=center" is matched as "p". Without white space the whole
      // tag is the name.
      size_t NameEnd = Tag.find_first_of(" \t\r\n");
      std::string Name = Tag.substr(0, NameEnd);
      // The closing tag breaks the line as well, so "<p>a</p>" has a break before and after the
      // "a".
      if (Name == "br" || Name == "p" || Name == "/p") Out += "\r\n";
      I = End + 1;
    } else if (C == '&') {
      size_t End = Html.find(';', I);
      // The name may have at most nine characters. A longer stretch is taken for a bare ampersand
      // with an unrelated semicolon further on, and the empty name then falls through to the
      // unknown case.
      std::string Entity =
          End == std::string::npos || End - I > 10 ? std::string() : Html.substr(I + 1, End - I - 1);
      bool Known = true;
      if (Entity == "lt") {
        Out += '<';
      } else if (Entity == "gt") {
        Out += '>';
      } else if (Entity == "amp") {
        Out += '&';
      } else if (Entity == "quot") {
        Out += '"';
      } else if (Entity == "apos") {
        Out += '\'';
      } else if (Entity == "nbsp") {
        Out += ' ';
      } else if (Entity.size() > 1 && Entity[0] == '#') {
        bool Hex = Entity[1] == 'x' || Entity[1] == 'X';
        // Skips "#" or "#x": "&#39;" is read as decimal 39, an apostrophe, and "&#x41;" as
        // hexadecimal 41, the letter A.
        const char* Digits = Entity.c_str() + (Hex ? 2 : 1);
        char* Stop = nullptr;
        unsigned long V = std::strtoul(Digits, &Stop, Hex ? 16 : 10);
        // The digits must be present and reach the end of the name, so "&#x;" and "&#12a;" count
        // as unknown.
        if (*Digits && Stop && *Stop == 0)
          AppendCodePoint(Out, static_cast<char32_t>(V > 0x10FFFF ? 0xFFFD : V));
        else
          Known = false;
      } else {
        Known = false;
      }
      if (Known) {
        I = End + 1;
      } else {
        // Copies the ampersand alone; the characters after it are read as ordinary text, so
        // "&copy;" comes out unchanged.
        Out += C;
        ++I;
      }
    } else {
      Out += C;
      ++I;
    }
  }
  return Out;
}
