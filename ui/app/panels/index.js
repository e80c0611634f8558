// The panels of the page. Each panel file adds one import line and one register line here.

export function registerPanels(app) {
  void app;
}
