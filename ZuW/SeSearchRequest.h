#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZuW/SeGlobal.h"

// What the user asked to find: a phrase with the fields to search, the folder, the date range
// and the match-similar option, or instead the topic of one message. A search folder keeps it
// as its criteria in XML form (GetAsXML, SetAsXML), so that the same search can run again.
class TSeSearchRequest {
 public:
  // Element names of the XML form.
  static constexpr const char* C_Search = "search";
  static constexpr const char* C_Phrase = "phrase";
  static constexpr const char* C_Folder = "folder";
  static constexpr const char* C_Fields = "fields";
  static constexpr const char* C_Field = "field";
  static constexpr const char* C_LowDate = "low_date";
  static constexpr const char* C_HighDate = "high_date";
  static constexpr const char* C_MatchSimilar = "match_similar";
  // The longest phrase kept, in UTF-16 units.
  static constexpr size_t C_MaxPhraseChars = 4096;
  // Criteria texts longer than this are no saved search and are refused unread.
  static constexpr size_t C_MaxXmlBytes = 1024 * 1024;

  TSeSearchRequest();
  ~TSeSearchRequest();
  TSeSearchRequest(const TSeSearchRequest&) = delete;
  TSeSearchRequest& operator=(const TSeSearchRequest&) = delete;

  // Empty phrase, all folders, every field but the notes, no dates, no options.
  void SetToDefaultValues();

  const std::u16string& SearchPhrase() const { return FSearchPhrase; }
  // Takes leading trace keywords off (with the search trace active) and lower-cases the rest
  // as the index lower-cases its words (SeLowerCaseW); a phrase that does not fit
  // C_MaxPhraseChars is stored empty.
  void SetSearchPhrase(const std::u16string& swSearchPhrase);
  TSeSearchDebug& SearchDebug() { return *FSearchDebug; }

  // The request as XML in its stored form: the UTF-8 declaration, then UTF-8 text.
  std::string GetAsXML() const;
  // Loads the request from its XML form. Empty text changes nothing; otherwise the request
  // starts from its defaults, and text that is no acceptable XML (not well-formed, with a
  // document type declaration, or larger than C_MaxXmlBytes) leaves it there. A number or
  // date that is no valid integer raises EConvertError; the values read before it stay set.
  // Field numbers outside the indexed fields are ignored.
  void SetAsXML(const std::string& Value);

  std::u16string FSearchPhrase;
  std::unique_ptr<TSeSearchDebug> FSearchDebug;
  int32_t RestrictFolderId = 0;
  TteSeFields SearchFields;
  double LowDateTime = 0;
  double HighDateTime = 0;
  bool MatchSimilarWords = false;
  bool FindByTopic = false;
  uint32_t TopicMessageId = 0;
};
