/*
 * Builds what a feedback request says about the system and sends it. DescribeSystem takes the
 * kernel release from uname, the language from LC_ALL or LANG and the distribution's name from an
 * os-release text the caller passes in. FeedbackBody joins these with the form's fields, and
 * SendFeedback refuses a blank comment before anything goes to PostForm.
 */
#include "update/Feedback.h"

#include "common/StringFormat.h"
#include "common/Version.h"

#include <cstdlib>
#include <sys/utsname.h>

namespace qv::update
{
namespace
{
// Primary language identifiers of the languages the program is most likely used in.
struct CLanguage
{
    const char* pszCode;
    unsigned nPrimary;
};
constexpr CLanguage kLanguages[] = {
    {"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08},
    {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c}, {"he", 0x0d}, {"hu", 0x0e},
    {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"sk", 0x1b}, {"sv", 0x1d},
    {"tr", 0x1f}, {"uk", 0x22}};
// Always ORed into the result, so the value is never zero and %#06x always prints its 0x prefix
// (the # flag adds none to a zero).
constexpr unsigned kSublangDefault = 0x01 << 10;
} // namespace

void SplitKernelRelease(const std::string& strRelease, std::string& strVersion,
                        std::string& strBuild)
{
    std::vector<std::string> arrParts = Split(strRelease, ".-");
    // Each part goes through atoi, so a missing part gives "0" and leading zeros drop: "5.15"
    // gives version "5.15" and build "0".
    auto number = [&](size_t i)
    { return i < arrParts.size() ? std::to_string(std::atoi(arrParts[i].c_str())) : "0"; };
    strVersion = number(0) + "." + number(1);
    strBuild = number(2);
}

std::string LanguageIdOf(const std::string& strLocale)
{
    // The code is whatever comes before the first '_', '.' or '@', lowercased. "pt_BR.UTF-8" gives
    // "pt", which the table maps to 0x16, so the result is "0x0416"; "C" or an empty locale finds
    // no entry and gives "0x0400".
    std::string strCode = ToLower(strLocale.substr(0, strLocale.find_first_of("_.@")));
    unsigned nPrimary = 0;
    for (const CLanguage& language : kLanguages)
        if (strCode == language.pszCode)
            nPrimary = language.nPrimary;
    return Format("%#06x", kSublangDefault | nPrimary);
}

std::string PrettyNameOf(const std::string& strOsRelease)
{
    for (const std::string& strLine : Split(strOsRelease, "\n"))
    {
        // Only a line that starts with the key counts, and the first such line wins; 12 is the
        // length of "PRETTY_NAME=".
        if (strLine.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string strValue = Trim(strLine.substr(12));
        // Quotes come off only when both ends carry the same one, so a lone opening quote stays.
        if (strValue.size() >= 2 && (strValue.front() == '"' || strValue.front() == '\'') &&
            strValue.back() == strValue.front())
            strValue = strValue.substr(1, strValue.size() - 2);
        return strValue;
    }
    return {};
}

CSystemDescription DescribeSystem(const std::string& strOsRelease)
{
    CSystemDescription system;
    utsname name{};
    if (uname(&name) == 0)
        SplitKernelRelease(name.release, system.strVersion, system.strBuild);
    // LC_ALL overrides LANG, and an empty LC_ALL falls back to LANG; with neither set, the
    // language is unknown.
    const char* pszLocale = std::getenv("LC_ALL");
    if (!pszLocale || !*pszLocale)
        pszLocale = std::getenv("LANG");
    system.strLangId = LanguageIdOf(pszLocale ? pszLocale : "");
    system.strAdditional = PrettyNameOf(strOsRelease);
    return system;
}

std::string FeedbackBody(const CFeedback& feedback, const CSystemDescription& system)
{
    // The action comes first and is not encoded. UrlEncode returns empty text when the web client
    // library can't be loaded, so every value would then arrive blank.
    std::string strBody = "Action=Feedback";
    auto add = [&](const char* pszName, const std::string& strValue)
    {
        strBody += "&";
        strBody += pszName;
        strBody += "=";
        strBody += UrlEncode(strValue);
    };
    add("Protocol", kProtocol);
    add("app_name", kAppTitle);
    add("app_version", kVersion);
    add("ostype", system.strOsType);
    add("version", system.strVersion);
    add("build", system.strBuild);
    add("langid", system.strLangId);
    add("additional", system.strAdditional);
    add("about", feedback.strAbout);
    add("problem", feedback.strProblem);
    add("used", feedback.strUsed);
    add("email", feedback.strEmail);
    add("comment", feedback.strComment);
    return strBody;
}

bool IsCommentEmpty(const std::string& strComment)
{
    return Trim(strComment).empty();
}

int SendFeedback(const CServerConfig& config, const CFeedback& feedback,
                 const CSystemDescription& system, std::string& strMessage,
                 const std::atomic<bool>* pAbort)
{
    if (IsCommentEmpty(feedback.strComment))
    {
        strMessage = kEmptyCommentText;
        return -1;
    }
    CHttpReply reply;
    std::string strError;
    // Both of PostForm's failures become -2 here, and PostForm's own reason becomes the message.
    if (PostForm(config, FeedbackBody(feedback, system), reply, strError, pAbort) != 0)
    {
        strMessage = strError;
        return -2;
    }
    if (reply.nStatus < 200 || reply.nStatus > 299)
    {
        strMessage = Format(kServerStatusText, reply.nStatus);
        return -3;
    }
    strMessage = kFeedbackSentText;
    return 0;
}
} // namespace qv::update
