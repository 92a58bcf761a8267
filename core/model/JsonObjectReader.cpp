#include "model/JsonObjectReader.h"

namespace vellumtide::json {

simdjson::padded_string_view paddedView(const QByteArray& bytes, simdjson::padded_string& storage)
{
    const auto size = static_cast<std::size_t>(bytes.size());
    // Spare room that the array already owns behind its last byte can serve as padding.
    // data_ptr() has no const overload; it is only read here.
    const auto spare = static_cast<std::size_t>(
        const_cast<QByteArray&>(bytes).data_ptr().freeSpaceAtEnd()); // NOLINT

    if (!bytes.isNull() && spare >= padding)
        return simdjson::padded_string_view(bytes.constData(), size, size + spare);
    storage = simdjson::padded_string(bytes.constData(), size);
    return storage;
}

bool readText(simdjson::ondemand::value& value, QString& out)
{
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS)
        return false;
    out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return true;
}

bool readBytes(simdjson::ondemand::value& value, QByteArray& out)
{
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS)
        return false;
    out = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    return true;
}

bool readStringInPlace(simdjson::ondemand::value& value, std::optional<std::string_view>& view,
                       QByteArray& copy)
{
    simdjson::ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS ||
        type != simdjson::ondemand::json_type::string)
        return false;
    // The raw token runs from the opening quote to the closing one, then any blanks.
    std::string_view raw = value.raw_json_token();
    while (!raw.empty() && raw.back() != '"')
        raw.remove_suffix(1);
    if (raw.size() < 2)
        return false;
    const std::string_view content = raw.substr(1, raw.size() - 2);
    if (content.find('\\') == std::string_view::npos) {
        view = content;
        return true;
    }
    view.reset();
    return readBytes(value, copy);
}

bool readInt64(simdjson::ondemand::value& value, qint64& out)
{
    int64_t number = 0;
    if (value.get_int64().get(number) != simdjson::SUCCESS)
        return false;
    out = number;
    return true;
}

bool readOptionalText(simdjson::ondemand::value& value, std::optional<QString>& out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    QString text;
    if (!readText(value, text))
        return false;
    out = std::move(text);
    return true;
}

} // namespace vellumtide::json
