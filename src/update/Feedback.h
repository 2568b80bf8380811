#pragma once

#include "update/HttpForm.h"

#include <atomic>
#include <string>
#include <vector>

namespace qv::update
{
inline constexpr const char* kAboutChoices[] = {
    "The program in general", "An interface design issue", "A feature suggestion", "A bug"};
inline constexpr const char* kProblemChoices[] = {"Not a problem", "Noticeable", "Annoying",
                                                  "Intolerable"};
inline constexpr const char* kUsedChoices[] = {"At home", "At work", "Both at home and work"};
inline constexpr const char* kEmptyCommentText = "The 'Comment' field cannot be empty!";
inline constexpr const char* kFeedbackSentText = "Your feedback was sent successfully!";

// What the feedback form holds.
struct CFeedback
{
    std::string strAbout;
    std::string strProblem;
    std::string strUsed;
    std::string strEmail;
    std::string strComment;
};

// The operating system as the feedback request names it.
struct CSystemDescription
{
    std::string strOsType = "Linux";
    std::string strVersion;    // kernel "major.minor"
    std::string strBuild;      // kernel patch level
    std::string strLangId;     // "%#06x" of a language identifier
    std::string strAdditional; // the distribution's PRETTY_NAME
};

// Reads uname, the locale and the text of /etc/os-release (passed in).
CSystemDescription DescribeSystem(const std::string& strOsRelease);
// Kernel release "6.1.0-18-amd64" -> version "6.1", build "0".
void SplitKernelRelease(const std::string& strRelease, std::string& strVersion,
                        std::string& strBuild);
// A locale name such as "de_CH.UTF-8" -> the language identifier "0x0407" (primary language,
// default sublanguage), "0x0400" when the language is not known.
std::string LanguageIdOf(const std::string& strLocale);
// PRETTY_NAME of an os-release text, unquoted.
std::string PrettyNameOf(const std::string& strOsRelease);

// Whether the comment counts as empty ("Submit" refuses it): nothing but blanks and line breaks.
bool IsCommentEmpty(const std::string& strComment);

// The request body in its fixed field order; every value is URL-encoded, so "&", "=" or
// non-ASCII text in a comment arrives as it was typed.
std::string FeedbackBody(const CFeedback& feedback, const CSystemDescription& system);

// "Submit": 0 with kFeedbackSentText; -1 empty comment (kEmptyCommentText); -2 the request
// failed or *pAbort was set; -3 the server answered outside 200..299. strMessage holds the text
// to show.
int SendFeedback(const CServerConfig& config, const CFeedback& feedback,
                 const CSystemDescription& system, std::string& strMessage,
                 const std::atomic<bool>* pAbort = nullptr);
} // namespace qv::update
