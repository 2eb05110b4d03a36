#pragma once
#include <cstdint>
#include <string>

// The program's help viewer: every help request comes as a context number (a Help button,
// F1, a "vnd.morva.help:" link through TLumUrl) and opens the topic page of the online
// knowledge base in the user's browser (a new window while Shift is held). There is no local
// help file on this platform, so keyword help and the table of contents do nothing.
// One instance per process. Qt-free; main thread only.
class THtmlHelpViewer {
 public:
  // REQUIRES: no other instance exists (raises ELumError "Only 1 instance of THtmlHelpViewer
  // is allowed" otherwise).
  THtmlHelpViewer();
  ~THtmlHelpViewer();
  THtmlHelpViewer(const THtmlHelpViewer&) = delete;
  THtmlHelpViewer& operator=(const THtmlHelpViewer&) = delete;

  std::string GetViewerName() const { return "HTML Help Viewer"; }
  bool UnderstandsContext(int32_t) const { return true; }
  // Opens the topic of the context number; the help file is not used.
  void DisplayHelpByContext(int32_t HelpContext, const std::string& HelpFile = {});
  int UnderstandsKeyword(const std::string&) const { return 1; }
  // Keyword help and the table of contents need the local help file, which this platform has
  // not: nothing happens.
  void ShowHelp(const std::string&) {}
  bool CanShowTableOfContents() const { return true; }
  void ShowTableOfContents() {}
  void SoftShutDown() {}
  void ShutDown() {}

  // The topic page of a context number ("T9026.htm", "T9005.htm#GeneralOptions"); any number
  // the table lacks gives "T9000.htm".
  static std::string ContextIdToLink(int32_t HelpContext);
  // The knowledge base's address of a topic: the support site of the configuration (an https
  // address of the maker's site when none is set) + "/kb/" + the topic.
  static std::string KnowledgeBaseUrl(const std::string& Topic);
};

// Creates the one viewer (once) and makes it the program's help viewer: TLumUrlServices::
// ShowHelp opens topics through it. Called by InitializeMdv; FreeHtmlHelpViewer undoes it.
void RegisterHtmlHelpViewer();
void FreeHtmlHelpViewer();
THtmlHelpViewer* HtmlHelpViewer();
