// The built-in release history, newest first; each entry has as many Vietnamese as English sentences.
import { compareVersions, isVersion } from "../state/version";

export interface ChangelogEntry {
  version: string;
  date: string;
  notes: { vi: readonly string[]; en: readonly string[] };
}

const MINOR = { vi: ["Cải thiện nhỏ."], en: ["Minor improvements."] };

export const CHANGELOG: readonly ChangelogEntry[] = [
  {
    version: "1.10.0", date: "12/11/2026",
    notes: {
      vi: [
        "Bản Android: đổi IP cho cả điện thoại qua VPN, lõi chạy ngay trong app, đủ tính năng như bản máy tính.",
        "Quy tắc chia luồng theo tên gói app Android.",
        "Cập nhật có chữ ký trên Android qua trình cài của hệ thống.",
        "Cập nhật khi đang kết nối sẽ nối lại đúng proxy cũ, giữ nguyên danh sách proxy và cài đặt.",
      ],
      en: [
        "Android edition: change the whole phone's IP through a VPN with the engine inside the app, with the desktop feature set.",
        "Routing rules by Android app package.",
        "Signed updates on Android through the system installer.",
        "Updating while connected reconnects to the same proxy and keeps your proxies and settings.",
      ],
    },
  },
  { version: "1.9.1", date: "12/11/2026", notes: MINOR },
  {
    version: "1.9.0", date: "12/11/2026",
    notes: {
      vi: [
        "Tự xoay proxy theo chu kỳ, có đếm ngược và nút xoay ngay.",
        "Link đổi IP cho từng proxy, có nút trên Trang chủ, lưu mã hoá.",
        "Quy tắc theo app, tên miền hoặc IP, kèm danh sách bỏ qua.",
        "Khoá app bằng mật khẩu, sao lưu và khôi phục.",
        "Hai phím tắt toàn cục; khay hệ thống hiện IP và mục xoay proxy.",
        "Kết nối khi chưa chọn sẽ dùng proxy sống đầu tiên; nút xoá proxy chết, bấm để chép IP, chọn số dòng mỗi trang.",
      ],
      en: [
        "Timed proxy rotation with a countdown and a rotate-now button.",
        "IP change links per proxy, with a button on Home, stored encrypted.",
        "Routing rules by app, domain or IP, with a bypass list.",
        "App lock with a password, backup and restore.",
        "Two global keyboard shortcuts; the tray shows the IP and a rotate item.",
        "Connecting without a selection uses the first live proxy; delete dead proxies, click to copy an IP, rows per page.",
      ],
    },
  },
  {
    version: "1.8.0", date: "12/11/2026",
    notes: {
      vi: [
        "Cập nhật lặng lẽ, không hỏi quyền quản trị, không hiện cửa sổ bộ cài.",
        "Sửa lỗi thanh điều hướng dưới che cuối trang Cài đặt trên màn hình hẹp.",
      ],
      en: [
        "Silent updates without an administrator prompt or an installer window.",
        "Fixed the bottom navigation covering the end of the Settings page on narrow screens.",
      ],
    },
  },
  {
    version: "1.7.0", date: "12/11/2026",
    notes: {
      vi: [
        "Thêm proxy bằng tay.",
        "Sửa proxy: để trống mật khẩu thì giữ mật khẩu cũ.",
        "Sửa hàng loạt và đổi tên theo thứ tự.",
        "Chép các proxy đã chọn thành các dòng mà trang Nhập đọc được.",
      ],
      en: [
        "Add a proxy by hand.",
        "Editing a proxy with an empty password keeps the old one.",
        "Bulk edit and rename in order.",
        "Copy selected proxies as lines the Import page accepts.",
      ],
    },
  },
  {
    version: "1.6.0", date: "12/11/2026",
    notes: {
      vi: ["Cập nhật chỉ tải phần thay đổi (khoảng 6 MB thay vì 25 MB)."],
      en: ["Updates download only what changed (about 6 MB instead of 25 MB)."],
    },
  },
  { version: "1.5.0", date: "12/11/2026", notes: MINOR },
  {
    version: "1.4.0", date: "09/11/2026",
    notes: {
      vi: [
        "Sửa lỗi lúc mở app hiện trang báo từ chối kết nối thay cho giao diện.",
        "Hơn 50 ngôn ngữ, tự chọn theo hệ thống.",
        "Dòng không ghi loại được hiểu là SOCKS5; nhận cả thứ tự trường đảo ngược và dấu phân cách khác.",
      ],
      en: [
        "Fixed a start that showed a connection-refused page instead of the interface.",
        "More than 50 languages, chosen from the system.",
        "Lines without a type are read as SOCKS5; reversed field orders and other separators are accepted.",
      ],
    },
  },
  {
    version: "1.3.0", date: "08/11/2026",
    notes: {
      vi: [
        "Tự kiểm tra bản mới khi mở app và mỗi 12 giờ.",
        "Kiểm tra SHA-256 và chữ ký của bản tải về.",
        "Nút kiểm tra trong trang Giới thiệu và công tắc trong Cài đặt.",
      ],
      en: [
        "Automatic update check at start and every 12 hours.",
        "SHA-256 and signature check of downloads.",
        "A check button on the About page and a switch in Settings.",
      ],
    },
  },
  { version: "1.2.1", date: "08/11/2026", notes: MINOR },
  {
    version: "1.2.0", date: "07/11/2026",
    notes: {
      vi: ["Sửa lỗi không hiện cờ quốc gia.", "Giao diện tiếng Anh.", "Báo có gì mới sau mỗi lần cập nhật."],
      en: ["Fixed country flags not showing.", "English interface.", "A what's-new notice after each update."],
    },
  },
  {
    version: "1.1.0", date: "07/11/2026",
    notes: {
      vi: [
        "Bản máy tính đầu tiên: kết nối, xem IP hiện tại, tốc độ và dung lượng đã dùng.",
        "Chế độ cả máy có kill switch và chế độ proxy hệ thống.",
        "Khay hệ thống, mở cùng máy, tự nối lại, bộ cài.",
      ],
      en: [
        "The first desktop release: connect, current IP, speed and data used.",
        "Whole-computer mode with a kill switch, and system proxy mode.",
        "System tray, start with the computer, reconnect, installer.",
      ],
    },
  },
  {
    version: "1.0.0", date: "07/11/2026",
    notes: {
      vi: [
        "Nhập mọi dạng proxy thường gặp.",
        "Kiểm tra sống / chết, độ trễ, IP ra và quốc gia.",
        "Tài khoản proxy được lưu mã hoá.",
      ],
      en: [
        "Import of every common proxy form.",
        "Alive / dead, latency, exit IP and country checks.",
        "Proxy credentials stored encrypted.",
      ],
    },
  },
];

export interface ShownEntry {
  entry: ChangelogEntry;
  isNew: boolean;
  isCurrent: boolean;
}

export function changelogView(appVersion: string | null, updatedFrom: string | null): ShownEntry[] {
  const known = isVersion(appVersion);
  const shown = known ? CHANGELOG.filter((e) => compareVersions(e.version, appVersion) <= 0) : CHANGELOG;
  const from = known && isVersion(updatedFrom) ? updatedFrom : null;
  return shown.map((entry) => ({
    entry,
    isNew: from !== null && compareVersions(entry.version, from) > 0,
    isCurrent: known && entry.version === appVersion,
  }));
}
