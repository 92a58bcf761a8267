#include "model/JsonObjectReader.h"

namespace vellumtide::json {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. Checked on the
// text alone, as an unused number may lie outside every machine type.
bool isJsonNumber(std::string_view text)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == text.size();
}

std::string_view withoutTrailingBlanks(std::string_view token)
{
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r'))
        token.remove_suffix(1);
    return token;
}

} // namespace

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
    // Read through get(): converting the result directly throws on a malformed literal.
    bool isNull = false;
    if (value.is_null().get(isNull) != simdjson::SUCCESS)
        return false;
    if (isNull) {
        out.reset();
        return true;
    }
    QString text;
    if (!readText(value, text))
        return false;
    out = std::move(text);
    return true;
}

namespace {

bool skipNested(simdjson::ondemand::value& value, int depthLeft)
{
    using simdjson::SUCCESS;
    using Type = simdjson::ondemand::json_type;
    Type type;
    if (value.type().get(type) != SUCCESS)
        return false;
    switch (type) {
    case Type::object: {
        if (depthLeft == 0)
            return false;
        simdjson::ondemand::object object;
        if (value.get_object().get(object) != SUCCESS)
            return false;
        return forEachMember(object,
                             [depthLeft](std::string_view, simdjson::ondemand::value& member) {
                                 return skipNested(member, depthLeft - 1);
                             });
    }
    case Type::array: {
        if (depthLeft == 0)
            return false;
        simdjson::ondemand::array array;
        if (value.get_array().get(array) != SUCCESS)
            return false;
        for (auto element : array) {
            simdjson::ondemand::value item;
            if (element.get(item) != SUCCESS || !skipNested(item, depthLeft - 1))
                return false;
        }
        return true;
    }
    case Type::string: {
        // Unescaping checks every escape sequence.
        std::string_view text;
        return value.get_string().get(text) == SUCCESS;
    }
    case Type::number:
        return isJsonNumber(withoutTrailingBlanks(value.raw_json_token()));
    case Type::boolean: {
        bool flag = false;
        return value.get_bool().get(flag) == SUCCESS;
    }
    case Type::null: {
        bool isNull = false;
        return value.is_null().get(isNull) == SUCCESS && isNull;
    }
    }
    return false;
}

} // namespace

bool skipValidated(simdjson::ondemand::value& value)
{
    return skipNested(value, maxSkippedDepth);
}

} // namespace vellumtide::json
