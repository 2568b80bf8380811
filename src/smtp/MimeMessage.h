#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace qv::smtp
{
// A mailbox: friendly name and e-mail address.
class CSMTPAddress
{
public:
    CSMTPAddress() = default;
    explicit CSMTPAddress(std::string strAddress) : m_strEmailAddress(std::move(strAddress)) {}
    CSMTPAddress(std::string strFriendlyName, std::string strAddress)
        : m_strFriendlyName(std::move(strFriendlyName)), m_strEmailAddress(std::move(strAddress))
    {
    }

    // The bare address when there is no name, else "name <address>" with the name header-encoded
    // in strCharset.
    std::string GetRegularFormat(const std::string& strCharset) const;
    // Empty when the address may go into a header and an SMTP command, else why not.
    std::string Validate() const;

    std::string m_strFriendlyName;
    std::string m_strEmailAddress;
};

// One MIME body part; a tree in which each part owns its children.
class CSMTPBodyPart
{
public:
    CSMTPBodyPart();
    CSMTPBodyPart(const CSMTPBodyPart& other);
    CSMTPBodyPart& operator=(const CSMTPBodyPart& other);
    ~CSMTPBodyPart();

    // Reads the file to attach; false when it cannot be read. The title becomes its file name.
    bool SetAttachment(const std::string& strPath, std::string& strError);
    bool IsAttachment() const { return !m_strAttachmentFile.empty(); }

    // The part's header, body and footer as sent (before SMTP dot-stuffing).
    std::string GetHeader() const;
    std::string GetBody() const;
    std::string GetFooter() const;

    CSMTPBodyPart* AddChild(const CSMTPBodyPart& part);
    void RemoveAllChildren();
    size_t GetNumberOfChildren() const { return m_arrChildren.size(); }
    CSMTPBodyPart* GetChild(size_t nIndex) { return m_arrChildren[nIndex].get(); }
    const CSMTPBodyPart* GetChild(size_t nIndex) const { return m_arrChildren[nIndex].get(); }
    CSMTPBodyPart* GetParent() const { return m_pParent; }
    // Depth first, this part included; nullptr when none has that content type.
    CSMTPBodyPart* FindFirstBodyPart(const std::string& strContentType);

    // Empty when every text that reaches a header line is free of line breaks, else why not.
    std::string Validate() const;
    // The charset the part declares when sent: its own, or UTF-8 when its text does not fit it.
    std::string GetCharsetUsed() const;

    std::string m_strAttachmentFile;
    std::string m_strTitle;
    std::string m_strContentType = "text/plain";
    std::string m_strCharset = "iso-8859-1";
    std::string m_strContentBase;
    std::string m_strContentID;
    std::string m_strContentLocation;
    std::string m_strText;
    bool m_bQuotedPrintable = true;
    bool m_bBase64 = false;
    std::string m_strBoundary;

private:
    // The text in the charset the part declares, and that charset (see ConvertForCharset).
    std::string EncodedText(std::string& strCharsetUsed) const;

    std::string m_strAttachmentData;
    std::vector<std::unique_ptr<CSMTPBodyPart>> m_arrChildren;
    CSMTPBodyPart* m_pParent = nullptr;
};

enum RecipientKind
{
    RECIPIENT_TO = 0,
    RECIPIENT_CC = 1,
    RECIPIENT_BCC = 2,
};

// A message: envelope addresses, the header fields and the root body part.
class CSMTPMessage
{
public:
    CSMTPMessage();

    // Splits the list at "," and ";" and adds every non-empty piece, trimmed, as one address of
    // the given kind; a piece "Name <address>" keeps its name. Returns the number added.
    size_t AddRecipients(const std::string& strRecipients, RecipientKind kind = RECIPIENT_TO);
    // Empty when every piece of the list is an address the message would take and send (see
    // AddRecipients and CSMTPAddress::Validate), else why not: an empty piece, an empty address,
    // a line break, NUL or angle bracket in one.
    static std::string ValidateRecipients(const std::string& strRecipients);
    // Multipart mode: the root becomes multipart/mixed and its text moves into a child.
    void SetMime(bool bMime);
    bool GetMime() const { return m_bMime; }
    // In multipart mode the text of the text/plain child (made when missing), else the root's.
    void AddTextBody(const std::string& strText);
    std::string GetTextBody();

    // The rendered header lines, each ending with CRLF; the Date line uses timeNow (the current
    // time when 0) in the local zone.
    std::string GetHeader(time_t timeNow = 0) const;
    // Empty when the message can go out as it is, else a text naming the field at fault.
    std::string Validate() const;

    CSMTPAddress m_From;
    std::vector<CSMTPAddress> m_arrTo;
    std::vector<CSMTPAddress> m_arrCc;
    std::vector<CSMTPAddress> m_arrBcc;
    std::string m_strSubject;
    std::string m_strXMailer = "CSMTPConnection v2.35";
    CSMTPAddress m_ReplyTo;
    CSMTPBodyPart m_RootPart;
    std::vector<std::string> m_arrCustomHeaders;
    std::string m_strCharset = "iso-8859-1";

private:
    bool m_bMime = false;
};

// "%a, %d %b %Y %H:%M:%S +hhmm" (RFC 5322 section 3.3) with English names, in the local zone.
std::string FormatMessageDate(time_t time);
} // namespace qv::smtp
