import type { SVGProps } from "react";
import { ICON_PATHS, type IconName } from "./iconPaths";

export type { IconName };

const DIRECTIONAL = new Set<IconName>(["chevron_left", "chevron_right", "menu_open", "muiTenPhai"]);

interface IconProps extends Omit<SVGProps<SVGSVGElement>, "name"> {
  name: IconName;
  size?: number;
}

/** An outline glyph in the current text colour, invisible to assistive technology. */
export function Icon({ name, size = 20, className, ...rest }: IconProps) {
  const classes = ["icon", DIRECTIONAL.has(name) ? "icon--rtl-flip" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <svg
      className={classes}
      width={size}
      height={size}
      viewBox="0 -960 960 960"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}
