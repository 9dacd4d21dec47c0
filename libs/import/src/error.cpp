#include "kavrel/import/error.hpp"

#include "kavrel/model/keys.hpp"

namespace kavrel::import {

ImportLineError other(const model::KeyFault& fault) {
    auto e = error(ImportLineError::Kind::Other);
    e.payload = fault.text();
    return e;
}

ImportLineError too_large(Words form, std::size_t limit) {
    auto e = error(ImportLineError::Kind::Other);
    e.payload = std::string(form.view()) + " quá lớn (tối đa " + std::to_string(limit) + " giá trị)";
    return e;
}

std::string ImportLineError::text() const {
    using K = Kind;
    switch (kind) {
        case K::EmptyOrComment:
            return "dòng trống hoặc chú thích";
        case K::TooLong:
            return "dòng quá dài";
        case K::UnknownFormat:
            return "không nhận ra định dạng";
        case K::Unsupported:
            return "chưa hỗ trợ: " + payload;
        case K::Missing:
            return "thiếu " + payload;
        case K::BadPort:
            return "cổng không hợp lệ: " + payload;
        case K::BadServer:
            return "máy chủ không hợp lệ: " + payload;
        case K::BadUuid:
            return "UUID không hợp lệ";
        case K::BadSsMethod:
            return "phương thức Shadowsocks không hỗ trợ: " + payload;
        case K::BadWireGuardKey:
            return model::wireguard_key_text(payload);
        case K::BadBase64:
            return "base64 không hợp lệ";
        case K::Other:
            return payload;
    }
    return payload;
}

}  // namespace kavrel::import
