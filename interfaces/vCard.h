// vCard contacts (versions 2.1, 3.0 and 4.0): a document model, a line reader and a writer of
// vCard text, and an XML form ("webdavcollection") of a contact's e-mails, telephones and
// addresses.
//
// Text values are written with RFC 6350 escapes (backslash, line break, comma), so no value can
// end a card; the reader undoes just those. Quoted-printable is decoded only where a property
// says so, in the property's CHARSET (default UTF-8). A photo loaded from a file keeps its
// original bytes until the image is replaced, so saving again does not re-encode it.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

class QIODevice;

namespace qz::interfaces {

enum TvCardVersion { vvNone, vv21, vv30, vv40 };
enum TvPhoneType { ptText, ptVoice, ptFax, ptCell, ptVideo, ptPager, ptTextPhone };
// A set of TvPhoneType: bit 1 << type (1, 2, 4, ... 64).
using TvPhoneTypes = unsigned;
constexpr TvPhoneTypes phoneTypeBit(TvPhoneType t) {
    return 1u << unsigned(t);
}
enum TvFieldType { ftHome, ftWork, ftOther };
enum TvFileEncoding { feExternalURL, feInternalBase64 };
enum TvImageType { itGIF, itJPEG, itPNG };

struct TvEmail {
    QString EmailAddress;
    TvFieldType EmailType = ftHome;
    bool Preferred = false;
    bool operator==(const TvEmail&) const = default;
};

struct TvPhone {
    QString PhoneNumber;
    TvPhoneTypes PhoneType = 0;
    bool Preferred = false;
    TvFieldType FieldType = ftHome;
    bool operator==(const TvPhone&) const = default;
};

struct TvAddress {
    QString POBox, Number, Street, City, Region, PostCode, Country;
    TvFieldType AddressType = ftHome;
    QStringList MailingLabel;
    bool Preferred = false;
    bool operator==(const TvAddress&) const = default;
};

struct TvSocialItem {
    QString Service, URI, User;
    bool operator==(const TvSocialItem&) const = default;
};

struct TvGeoLocation {
    double Latitude = 0;
    double Longitude = 0;
    bool operator==(const TvGeoLocation&) const = default;
};

// A collection that owns its items.
template <typename T> class TvCollection {
public:
    T& Add() { return items_.emplace_back(); }
    T& Add(const T& item) { return items_.emplace_back(item); }
    int Count() const { return int(items_.size()); }
    T& Items(int index) { return items_.at(size_t(index)); }
    const T& Items(int index) const { return items_.at(size_t(index)); }
    void Clear() { items_.clear(); }
    void Delete(int index) { items_.erase(items_.begin() + index); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    bool operator==(const TvCollection&) const = default;

protected:
    std::vector<T> items_;
};

class TvEmailCollection : public TvCollection<TvEmail> {
public:
    QString ToXml() const;
    // Empties the collection and fills it from a ToXml text; throws qz::xml::XmlError or
    // qz::rtl::EConvertError (invalid boolean) naming the element.
    void LoadFromXml(const QString& XmlData);
};

class TvPhoneCollection : public TvCollection<TvPhone> {
public:
    QString ToXml() const;
    void LoadFromXml(const QString& XmlData);
};

class TvAddressCollection : public TvCollection<TvAddress> {
public:
    QString ToXml() const;
    void LoadFromXml(const QString& XmlData);
};

using TvSocialProfile = TvCollection<TvSocialItem>;

class TvContact {
public:
    QString ID, FirstName, LastName, MiddleName, NamePrefix, NameSuffix, FullName, NickName, Company,
        JobTitle, Profession, WebsiteURL, Source, SortString, TimeZone, ProdID;
    rtl::TDateTime BirthDay = 0; // 0 = none
    rtl::TDateTime Updated = 0;  // 0 = none (written as the current time)
    TvEmailCollection Emails;
    TvPhoneCollection PhoneNumbers;
    TvAddressCollection Addresses;
    TvSocialProfile SocialProfile;
    QStringList Categories;
    QStringList Note;
    TvGeoLocation GeoLocation;
    QString PhotoURL;
    TvImageType PhotoType = itJPEG;
    TvFileEncoding PhotoEncoding = feInternalBase64;
    TvCardVersion vCardVersion = vv30;

    void Assign(const TvContact& source) { *this = source; }

    const QImage& Photo() const { return photo_; }
    // Copies the image; a JPEG, GIF or PNG format name sets PhotoType to match.
    void setPhoto(const QImage& image, const QByteArray& format = QByteArray());
    // The Base64 text of the photo as read or last written. A photo the platform cannot show
    // (a Windows metafile) stays here with Photo() empty, and is written back unchanged.
    const QString& PhotoBase64() const { return photoBase64_; }
    void setPhotoBase64(const QString& text);

private:
    friend class TvCard;
    QImage photo_;
    QString photoBase64_;
    // The bytes the photo was decoded from, kept while the image is the one decoded from them.
    QByteArray photoBytes_;
    qint64 photoBytesKey_ = 0;
};

using TvContactsCollection = TvCollection<TvContact>;

// Lines with a read position and a buffer for the line being written.
class TFileStringList {
public:
    QStringList Lines;
    void Reset() { position_ = 0; }
    bool Eof() const { return position_ >= Lines.size(); }
    QString ReadLn() { return Eof() ? QString() : Lines.at(position_++); }
    void Write(const QString& text) { buffer_ += text; }
    void WriteLn(const QString& text = QString()) {
        Lines.append(buffer_ + text);
        buffer_.clear();
    }

private:
    qsizetype position_ = 0;
    QString buffer_;
};

class TvCard : public rtl::Component {
    Q_OBJECT
public:
    explicit TvCard(rtl::Component* owner = nullptr);

    TvContactsCollection vContacts;
    QString ProdID;

    // Reading: empties the contacts first (Load...) or appends (Insert...). Bad BDAY, GEO or
    // REV values throw rtl::EConvertError naming the line; the contacts read before stay.
    // A file that cannot be opened throws rtl::EInOutError.
    void LoadFromFile(const QString& FileName);
    void LoadFromStream(QIODevice& Stream);
    void InsertFromFile(const QString& FileName);
    void InsertFromStream(QIODevice& Stream);
    // Reads vCard text already decoded (used by the stream readers).
    void InsertFromText(const QString& text);

    // Empties the stream, then writes every contact as UTF-8 without byte-order mark, each
    // followed by CRLF.
    void SaveToStream(QIODevice& Stream) const;
    // Creates or replaces the file (written to a temporary file, then renamed); throws
    // rtl::EInOutError when it cannot be written.
    void SaveToFile(const QString& FileName) const;
    // One contact and CRLF in the ANSI code page; silently writes nothing when the file cannot
    // be created.
    void SaveToFile(const QString& FileName, const TvContact& Contact) const;
    // Every contact's text followed by LF.
    QString SaveToString() const;
    // One contact's text, "BEGIN:VCARD" to "END:VCARD" without the final line end.
    QString ContactText(const TvContact& contact) const;
};

} // namespace qz::interfaces
