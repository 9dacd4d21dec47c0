import { useTranslate } from "../i18n/react";

export function BrandLogos() {
  return (
    <span className="brand__logo">
      <img className="brand__img brand__img--light" src="/brand/zevrin-logo.svg" width={1508} height={291} alt="" />
      <img className="brand__img brand__img--dark" src="/brand/zevrin-logo-trang.svg" width={1508} height={291} alt="" />
    </span>
  );
}

export function Brand({ className, withMark }: { className?: string; withMark?: boolean }) {
  const t = useTranslate();
  return (
    <a href="#/" className={["brand", className ?? ""].filter(Boolean).join(" ")} aria-label={t("app.homeLink")} title={t("app.homeLink")}>
      <BrandLogos />
      <span className="brand__name">{t("app.shortName")}</span>
      {withMark && (
        <img className="brand__mark" src="/brand/zevrin-favicon-192.png" width={192} height={192} alt="" />
      )}
    </a>
  );
}
