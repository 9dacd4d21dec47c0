// The update check and download of the simulation, and the offer its update scenarios push after load.
import { mockLatest } from "./algorithms";
import { APP_VERSION, RELEASE_NOTES } from "./data";
import { emit, nowSec, wait, type Commands, type World } from "./world";

function updateAnswer(w: World) {
  const base = {
    current: APP_VERSION, checkedAt: nowSec(), available: false, latest: APP_VERSION, notes: null as string | null,
    size: null as number | null, partial: false, fullSize: null as number | null, error: null as string | null,
  };
  if (w.scenario === "update-error")
    return { ...base, error: "Không kết nối được máy chủ cập nhật: hết thời gian chờ. Kiểm tra mạng rồi thử lại." };
  if (w.scenario === "update-available" || w.scenario === "update-full") {
    const partial = w.scenario === "update-available";
    return { ...base, available: true, latest: mockLatest(APP_VERSION), notes: RELEASE_NOTES, fullSize: 26_004_685, size: partial ? 5_347_738 : 26_004_685, partial };
  }
  return base;
}

async function download(w: World) {
  const answer = updateAnswer(w);
  if (!answer.available) throw "Không có bản mới để cài. Hãy kiểm tra cập nhật lại.";
  if (w.downloadBusy) throw "Đang tải bản mới, vui lòng chờ.";
  w.downloadBusy = true;
  try {
    const size = answer.size ?? 0;
    for (let step = 1; step <= 30; step++) {
      await wait(100);
      if (w.fail && step === 12) throw "Mất kết nối khi tải bộ cài. Kiểm tra mạng rồi thử lại.";
      emit(w, "update-progress", { done: Math.round((size * step) / 30), total: size });
    }
    await wait(400);
  } finally {
    w.downloadBusy = false;
  }
}

/** In the update scenarios the periodic check finds the offer 1.5 s after load (when checks are on). */
export function offerUpdateLater(w: World) {
  if (w.scenario !== "update-available" && w.scenario !== "update-full") return;
  setTimeout(() => {
    if (w.settings.autoCheckUpdate) emit(w, "update-available", updateAnswer(w));
  }, 1500);
}

export function updateCommands(w: World): Commands {
  return {
    check_update: async () => {
      await wait(700);
      return updateAnswer(w);
    },
    install_update: async () => {
      await download(w);
      return null;
    },
  };
}
