// A stand-in for kavrel's script bridge, injected before the page loads.
export function fakeHostScript() {
  const status = {
    state: "disconnected", mode: null, proxyId: null, proxyName: null, since: null, error: null,
    killSwitchActive: false, serviceInstalled: true, serviceRunning: true, exitIp: null, nextRotationAt: null,
    rotationError: null, rotating: false,
  };
  const settings = {
    mode: "tun", ipv6: "block", bypassLan: true, dns: "cloudflare", killSwitch: true, autostart: false,
    autoConnect: false, lastProxyId: null, theme: "system", language: "vi", lastSeenVersion: "1.10.0",
    autoCheckUpdate: false, rotateEnabled: false, rotateMinutes: 10, rotateGroup: null, rotateOrder: "sequential",
    rotateSkipDead: true, rotateUseIpLink: false, hotkeys: true, routing: { mode: "all", rules: [], bypass: [] },
  };
  const answers = {
    lock_status: { enabled: false, locked: false, waitSeconds: 0, language: "vi", theme: "system" },
    platform_info: { os: "linux", vpnPermission: true },
    get_status: status,
    get_settings: settings,
    save_settings: settings,
    app_version: "1.10.0",
    store_revision: 1,
  };
  window.__fakeStatus = status;
  window.__fakeSent = [];
  window.webkit = {
    messageHandlers: {
      kavrel: {
        postMessage(message) {
          window.__fakeSent.push(message);
          if (message.cmd in answers) {
            const text = JSON.stringify(answers[message.cmd]);
            return Promise.resolve(message.raw ? [text] : JSON.parse(text));
          }
          return Promise.reject(new Error("Lệnh chưa có: " + message.cmd));
        },
      },
    },
  };
}
