// The update layer between the app state and the frame; its offer, check and download arrive with the About page.
import type { ReactNode } from "react";

export function UpdateProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
