#include "tilo/settings_file.h"

#include "tilo/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <unistd.h>

namespace tlv::settings_file {

namespace {

using ordered = nlohmann::ordered_json;

std::string s(const std::optional<QString>& v) {
    return v.value_or(QString()).toStdString();
}

ordered array(const QStringList& l) {
    ordered a = ordered::array();
    for (const auto& e : l)
        a.push_back(e.toStdString());
    return a;
}

// "a number", "an object"... for the reason a member could not be read.
QString kind_of(const nlohmann::json& v) {
    if (v.is_string())
        return QStringLiteral("a text");
    if (v.is_boolean())
        return QStringLiteral("a true/false value");
    if (v.is_number())
        return QStringLiteral("a number");
    if (v.is_array())
        return QStringLiteral("a list");
    if (v.is_object())
        return QStringLiteral("an object");
    return QStringLiteral("null");
}

// A text member; missing or null is no value, another type is listed in `unread`.
std::optional<QString> text(const nlohmann::json& j, const char* key, std::vector<Unread>& unread) {
    if (!j.contains(key) || j[key].is_null())
        return std::nullopt;
    const auto& v = j[key];
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    unread.push_back({QString::fromLatin1(key), kind_of(v) + QStringLiteral(" where a text is "
                                                                            "expected")});
    return std::nullopt;
}

// A list member: a single text is a list of one (a hand-edited file often holds one path
// without brackets); another type is listed in `unread`, and so is a list holding anything
// but texts (its texts are read).
QStringList list(const nlohmann::json& j, const char* key, std::vector<Unread>& unread) {
    if (!j.contains(key) || j[key].is_null())
        return {};
    const auto& v = j[key];
    if (v.is_string())
        return {QString::fromStdString(v.get<std::string>())};
    const QString name = QString::fromLatin1(key);
    if (!v.is_array()) {
        unread.push_back({name, kind_of(v) + QStringLiteral(" where a list of texts is expected")});
        return {};
    }
    // The texts of the list are kept; the first item that is not one is reported.
    QStringList out;
    bool reported = false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].is_string()) {
            out << QString::fromStdString(v[i].get<std::string>());
        } else if (!reported) {
            unread.push_back({name, QStringLiteral("item %1 of the list is %2, not a text")
                                        .arg(i + 1)
                                        .arg(kind_of(v[i]))});
            reported = true;
        }
    }
    return out;
}

} // namespace

QByteArray serialize(const SettingsValues& v) {
    ordered j = ordered::object();
    j["project"] = s(v.project);
    j["prod"] = s(v.prod);
    j["volume"] = s(v.volume);
    j["daylight_project"] = s(v.daylight_project);
    j["daylight_template"] = s(v.daylight_template);
    j["resolve_project"] = s(v.resolve_project);
    j["silverstack_instance"] = s(v.silverstack_instance);
    j["silverstack_project"] = s(v.silverstack_project);
    j["continuity_folder"] =
        v.continuity_folder ? ordered(v.continuity_folder->toStdString()) : ordered(nullptr);
    j["clouds"] = array(v.clouds);
    j["cloud_exclude"] = array(v.cloud_exclude);
    j["shuttles"] = array(v.shuttles);
    j["shuttles_exclude"] = array(v.shuttles_exclude);
    j["api_hook"] = s(v.api_hook);
    // The end-of-day choices are written only when they leave the defaults, so that a file
    // of the usual fourteen members stays byte for byte what it was.
    if (!v.eod_verify)
        j["eod_verify"] = false;
    if (v.eod_md5)
        j["eod_md5"] = true;
    return QByteArray::fromStdString(
        j.dump(4, ' ', true, nlohmann::json::error_handler_t::replace));
}

void write(const QString& path, const SettingsValues& v) {
    const QByteArray bytes = serialize(v);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(why.toStdString());
    }
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

ReadResult parse(const QByteArray& bytes) {
    ReadResult r;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::parse_error& e) {
        QString message = QString::fromUtf8(e.what());
        // Keep the parser's own words, without the library's error-id prefix.
        const qsizetype close = message.indexOf(QStringLiteral("] "));
        if (message.startsWith(QLatin1Char('[')) && close > 0)
            message = message.mid(close + 2);
        const auto upto = std::min<qsizetype>(qsizetype(e.byte), bytes.size());
        r.line = int(bytes.left(upto > 0 ? upto - 1 : 0).count('\n')) + 1;
        r.error = message;
        return r;
    } catch (const nlohmann::json::exception& e) {
        // Valid syntax the parser still refuses, such as a number too large for a double
        // (1e99999): an error like a syntax error, not one that ends the application. The
        // message quotes the token; its line is where that token first occurs.
        QString message = QString::fromUtf8(e.what());
        const qsizetype close = message.indexOf(QStringLiteral("] "));
        if (message.startsWith(QLatin1Char('[')) && close > 0)
            message = message.mid(close + 2);
        r.line = 1;
        const qsizetype open_quote = message.indexOf(QLatin1Char('\''));
        const qsizetype close_quote = message.lastIndexOf(QLatin1Char('\''));
        if (open_quote >= 0 && close_quote > open_quote + 1) {
            const QByteArray token =
                message.mid(open_quote + 1, close_quote - open_quote - 1).toUtf8();
            const qsizetype at = bytes.indexOf(token);
            if (at >= 0)
                r.line = int(bytes.left(at).count('\n')) + 1;
        }
        r.error = message;
        return r;
    }
    if (!j.is_object() || j.empty())
        return r;
    SettingsValues v;
    auto& u = r.unread;
    v.project = text(j, "project", u).value_or(QString());
    v.prod = text(j, "prod", u).value_or(QString());
    v.volume = text(j, "volume", u).value_or(QString());
    v.daylight_project = text(j, "daylight_project", u).value_or(QString());
    v.daylight_template = text(j, "daylight_template", u).value_or(QString());
    v.resolve_project = text(j, "resolve_project", u).value_or(QString());
    v.silverstack_instance = text(j, "silverstack_instance", u).value_or(QString());
    v.silverstack_project = text(j, "silverstack_project", u).value_or(QString());
    v.continuity_folder = text(j, "continuity_folder", u);
    v.clouds = list(j, "clouds", u);
    v.cloud_exclude = list(j, "cloud_exclude", u);
    v.shuttles = list(j, "shuttles", u);
    v.shuttles_exclude = list(j, "shuttles_exclude", u);
    v.api_hook = text(j, "api_hook", u).value_or(QString());
    // Files written before these settings existed get the defaults.
    if (j.contains("eod_verify") && j["eod_verify"].is_boolean())
        v.eod_verify = j["eod_verify"].get<bool>();
    if (j.contains("eod_md5") && j["eod_md5"].is_boolean())
        v.eod_md5 = j["eod_md5"].get<bool>();
    r.data = v;
    return r;
}

ReadResult read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ReadResult r;
        r.error = f.errorString();
        return r;
    }
    return parse(f.readAll());
}

tilo::Result<bool> remove(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) == 0)
        return true;
    return tilo::Result<bool>::failure(tilo::fs::errno_text(errno, path));
}

} // namespace tlv::settings_file
